// A server that points the client away from the address it was given: a redirect or a
// multistatus link to another origin (another port, or http from https), or a redirect that stays
// on the address, which is followed. One table for the setup and one for the sync, run through the
// functions and through the command.
#pragma once

#include <QString>
#include <QUrl>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sync_support/fault_proxy.h"

namespace synctest {

struct OriginCase {
    const char* name;
    const char* method;  // the request the server answers so
    int status;          // a redirect's; 207: a multistatus whose link is the other address
    const char* link;    // with 207: "principal" or "home"
    bool https;          // the address given is https (the proxy's own), the other plain http
    bool followed;       // the redirect stays on the address given
};

// The case's name in a failed test's message.
void PrintTo(const OriginCase& c, std::ostream* out);

const std::vector<OriginCase>& setupOriginCases();
const std::vector<OriginCase>& syncOriginCases();

// The fault for a case and the address it sends the client to. given: the proxy the client was
// given; elsewhere: the other listener; bookPath: the address book's path (a sync's requests).
struct Lead {
    Fault fault;
    QUrl to;
};
Lead leadFor(const OriginCase& c, const QUrl& given, const QUrl& elsewhere, const QString& bookPath,
             const QString& user);

// What the person is told about a lead to that address.
std::string elsewhereText(const QUrl& to);

// A test failure for each request the other address got, telling whether it had credentials.
void expectNothingReached(const FaultProxy& other);

// The given proxy for a case: https of its own when the case says so.
Transport givenTransport(const OriginCase& c);

}  // namespace synctest
