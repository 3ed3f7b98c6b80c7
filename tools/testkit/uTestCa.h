#pragma once
// A certificate authority made at run time for loopback TLS tests: a CA, a server certificate for
// localhost names and a client certificate whose key is encrypted with a pass phrase. Nothing is
// committed and nothing is trusted beyond the tests that name the CA file.

#include <QString>
#include <QStringList>
#include <string>

struct TTestCa {
    QString Dir;            // where the files live
    QString CaCertFile;     // ca.pem: trust this (the client's extra CA file)
    QString CaKeyFile;      // ca-key.pem: unencrypted, used to issue more certificates
    QString ServerCertFile; // server.pem: DNS:localhost, DNS:*.localhost, IP:127.0.0.1 and the extra names
    QString ServerKeyFile;  // server-key.pem: unencrypted
    QString ClientCertFile; // 01cert.pem: a client certificate signed by the CA (clientAuth)
    QString ClientKeyFile;  // 01key.pem: its key, PKCS#8 encrypted with the pass phrase
};

// Creates the files in `dir` (made if missing). Thread-safe; within one process the same arguments
// return the files made the first time (other arguments for the same directory make new files).
// Throws std::runtime_error when OpenSSL fails.
TTestCa MakeTestCa(const QString& dir, const QString& clientKeyPassphrase = QStringLiteral("quillfen"),
                   const QStringList& extraServerNames = {});

// A certificate for exactly `host` (DNS name, or an IPv4 literal) signed by the CA, using the key of
// ServerKeyFile; PEM text. Certificate checks refuse a wildcard over a single label such as
// "*.localhost", so servers that answer for many *.localhost names issue one per name (SNI).
std::string IssueHostCertPem(const TTestCa& ca, const std::string& host);

// A CA made once per process in a temporary directory that is removed at exit; the client key's pass
// phrase is the program's default, quillfen.
const TTestCa& DefaultTestCa();

// The PEM text of a file; empty when it cannot be read.
std::string ReadPemFile(const QString& path);
