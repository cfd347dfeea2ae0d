// A card that came as vCard 4.0 goes back as 4.0 to a server that says it takes 4.0, and as 3.0,
// in 3.0's forms, to one that does not say; the question costs one request, and only then.
#include <gtest/gtest.h>

#include "tests/sync/proxied_sync.h"

namespace synctest {
namespace {

class VersionTest : public ProxiedSyncTest {
  protected:
    static std::string version4Card(const std::string& uid, const std::string& name) {
        return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name +
               "\r\nTEL;VALUE=uri;TYPE=cell:tel:+86-139-0000-0101\r\n"
               "X-SOCIALPROFILE;TYPE=x;PID=1.1:https://example.org/li\r\nEND:VCARD\r\n";
    }

    // The server's answer when asked what it takes: vCard 3.0 and 4.0.
    Fault takesVersion4() const {
        const QByteArray path = proxy_->proxied(book_).path(QUrl::FullyEncoded).toUtf8();
        Fault fault = Fault::answer(207, QStringLiteral("PROPFIND"));
        fault.body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
            "<d:response><d:href>" +
            path +
            "</d:href><d:propstat><d:prop><card:supported-address-data>"
            "<card:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>"
            "<card:address-data-type content-type=\"text/vcard\" version=\"4.0\"/>"
            "</card:supported-address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
            "</d:propstat></d:response></d:multistatus>";
        return fault.withHeader(QStringLiteral("Content-Type"),
                                QStringLiteral("application/xml; charset=utf-8"));
    }

    int propfinds() const {
        int count = 0;
        for (const SeenRequest& request : proxy_->log()) {
            count += request.method == "PROPFIND" ? 1 : 0;
        }
        return count;
    }

    static std::string unfolded(std::string text) {
        for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) {
            text.erase(at, 3);
        }
        return text;
    }
};

TEST_F(VersionTest, AVersion4CardGoesBackAsVersion4OnlyWhereTheServerTakesIt) {
    phonePut("p-1", version4Card("p-1", "李雷"));
    phonePut("p-2", version4Card("p-2", "韩梅梅"));
    ASSERT_FALSE(sync().failure);

    // Not said: 3.0, a text number, no 4.0 parameter.
    editLocal("李雷", 7, "li@example.cn");
    proxy_->clearLog();
    ASSERT_FALSE(sync().failure);
    EXPECT_EQ(propfinds(), 1);
    const std::string v3 = unfolded(serverText("李雷"));
    EXPECT_NE(v3.find("VERSION:3.0"), std::string::npos) << v3;
    EXPECT_NE(v3.find("TEL;TYPE=cell:+86-139-0000-0101"), std::string::npos) << v3;
    EXPECT_EQ(v3.find("PID="), std::string::npos) << v3;

    // Said: 4.0 as it came, the change in it.
    editLocal("韩梅梅", 7, "han@example.cn");
    proxy_->queue(takesVersion4());
    proxy_->clearLog();
    ASSERT_FALSE(sync().failure);
    EXPECT_EQ(propfinds(), 1);
    const std::string v4 = unfolded(serverText("韩梅梅"));
    EXPECT_NE(v4.find("VERSION:4.0"), std::string::npos) << v4;
    EXPECT_NE(v4.find("tel:+86-139-0000-0101"), std::string::npos) << v4;
    EXPECT_NE(v4.find("han@example.cn"), std::string::npos) << v4;
    EXPECT_EQ(localCards().at("韩梅梅")[6], "han@example.cn");

    // Nothing to send: not asked.
    proxy_->clearLog();
    ASSERT_FALSE(sync().failure);
    EXPECT_EQ(propfinds(), 0);
}

}  // namespace
}  // namespace synctest
