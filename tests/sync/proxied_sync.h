// The sync suites' fixture with the fault-injecting proxy between the program and Radicale.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sync/dav_xml.h"
#include "sync/server_values.h"
#include "tests/sync/sync_fixture.h"
#include "tests/sync_support/fault_proxy.h"

namespace synctest {

class ProxiedSyncTest : public SyncFixture {
  protected:
    void SetUp() override {
        SyncFixture::SetUp();
        proxy_ = std::make_unique<FaultProxy>(server().baseUrl());
        ASSERT_TRUE(proxy_->startError().isEmpty()) << proxy_->startError().toStdString();
        useUrl(proxy_->proxied(book_));
    }
    void TearDown() override {
        proxy_.reset();
        SyncFixture::TearDown();
    }

    // No write goes without the version it was made over, an entity-tag.
    void expectEveryWriteConditional() {
        for (const SeenRequest& request : proxy_->log()) {
            const QByteArray ifMatch = request.header("if-match").toUtf8();
            if (request.method == "PUT") {
                EXPECT_TRUE(cardsync::isEntityTag(ifMatch) ||
                            (ifMatch.isEmpty() && request.header("if-none-match") == "*"))
                    << request.path.toStdString() << " " << ifMatch.toStdString();
            } else if (request.method == "DELETE") {
                EXPECT_TRUE(cardsync::isEntityTag(ifMatch))
                    << request.path.toStdString() << " " << ifMatch.toStdString();
            }
        }
    }

    // Every request names the address book or a card directly in it.
    void expectEveryRequestInTheBook() {
        const QUrl book = proxy_->proxied(book_);
        for (const SeenRequest& request : proxy_->log()) {
            const QUrl url = cardsync::resolveHref(book, request.path);
            EXPECT_TRUE(
                cardsync::samePath(cardsync::canonicalPath(url), cardsync::canonicalPath(book)) ||
                !cardsync::memberPath(book, url).isEmpty())
                << request.method.toStdString() << " " << request.path.toStdString();
        }
    }

    std::unique_ptr<FaultProxy> proxy_;
};

}  // namespace synctest
