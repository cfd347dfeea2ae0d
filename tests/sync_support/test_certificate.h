// A self-signed certificate for 127.0.0.1 that the tests' servers present.
#pragma once

#include <QString>

namespace synctest {

// Writes cert.pem and key.pem into folder (valid two days) and answers the certificate's SHA-256
// of its DER form, lower-case hex; empty with why in error when openssl failed.
QString makeTestCertificate(const QString& folder, QString& error);

}  // namespace synctest
