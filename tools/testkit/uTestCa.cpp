#include "uTestCa.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

struct TX509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TBioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using TX509 = std::unique_ptr<X509, TX509Free>;
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TBio = std::unique_ptr<BIO, TBioFree>;

[[noreturn]] void Fail(const std::string& what) {
    std::string detail;
    if (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        detail = std::string(": ") + buf;
    }
    ERR_clear_error();
    throw std::runtime_error("test CA: " + what + detail);
}

TKey NewKey() {
    // EC keys: a fresh CA costs milliseconds, so every test process can make its own.
    TKey key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key generation");
    return key;
}

void SetRandomSerial(X509* x) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        Fail("serial");
    bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x))) {
        BN_free(bn);
        Fail("serial");
    }
    BN_free(bn);
}

// issuer == nullptr makes a self-signed certificate.
TX509 MakeCert(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
               const std::vector<std::pair<int, std::string>>& extensions) {
    TX509 x(X509_new());
    if (!x)
        Fail("X509_new");
    X509_set_version(x.get(), 2);
    SetRandomSerial(x.get());
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -24 * 3600L);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 24 * 3600);
    X509_set_pubkey(x.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kestrune tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext)
            Fail("extension " + value);
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(x.get(), issuerKey, EVP_sha256()))
        Fail("sign");
    return x;
}

std::string AltNames(const QStringList& names) {
    std::string out;
    for (const QString& n : names) {
        if (!out.empty())
            out += ',';
        const std::string name = n.toStdString();
        in_addr v4{};
        out += inet_pton(AF_INET, name.c_str(), &v4) == 1 ? "IP:" : "DNS:";
        out += name;
    }
    return out;
}

std::vector<std::pair<int, std::string>> ServerExtensions(const QStringList& names) {
    return {{NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_subject_key_identifier, "hash"},
            {NID_authority_key_identifier, "keyid:always"},
            {NID_subject_alt_name, AltNames(names)}};
}

std::string ToPem(X509* x) {
    TBio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), x))
        Fail("PEM write");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(len));
}

void WriteFile(const QString& path, const std::string& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.data(), qint64(text.size())) < 0)
        throw std::runtime_error("test CA: cannot write " + path.toStdString());
}

std::string KeyPem(EVP_PKEY* key, const std::string& passphrase) {
    TBio bio(BIO_new(BIO_s_mem()));
    const bool ok = passphrase.empty()
                        ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                        : PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), passphrase.data(),
                                                        int(passphrase.size()), nullptr, nullptr);
    if (!ok)
        Fail("key PEM write");
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(len));
}

TX509 LoadCert(const QString& path) {
    const std::string pem = ReadPemFile(path);
    TBio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    TX509 x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!x)
        Fail("read " + path.toStdString());
    return x;
}

TKey LoadKey(const QString& path) {
    const std::string pem = ReadPemFile(path);
    TBio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    TKey k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!k)
        Fail("read " + path.toStdString());
    return k;
}

std::mutex gMutex;
std::map<std::string, TTestCa> gMade;

struct TIssuer {
    TX509 CaCert;
    TKey CaKey, ServerKey;
};
std::map<std::string, TIssuer> gIssuers;

} // namespace

std::string ReadPemFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

TTestCa MakeTestCa(const QString& dir, const QString& clientKeyPassphrase,
                   const QStringList& extraServerNames) {
    const std::string cacheKey = QDir(dir).absolutePath().toStdString() + '\n' +
                                 clientKeyPassphrase.toStdString() + '\n' +
                                 extraServerNames.join(QLatin1Char(',')).toStdString();
    std::lock_guard lock(gMutex);
    if (auto it = gMade.find(cacheKey); it != gMade.end())
        return it->second;

    QDir().mkpath(dir);
    const QDir d(dir);
    TTestCa ca;
    ca.Dir = d.absolutePath();
    ca.CaCertFile = d.absoluteFilePath(QStringLiteral("ca.pem"));
    ca.CaKeyFile = d.absoluteFilePath(QStringLiteral("ca-key.pem"));
    ca.ServerCertFile = d.absoluteFilePath(QStringLiteral("server.pem"));
    ca.ServerKeyFile = d.absoluteFilePath(QStringLiteral("server-key.pem"));
    ca.ClientCertFile = d.absoluteFilePath(QStringLiteral("01cert.pem"));
    ca.ClientKeyFile = d.absoluteFilePath(QStringLiteral("01key.pem"));

    TKey caKey = NewKey();
    TX509 caCert = MakeCert(caKey.get(), "Kestrune test CA", nullptr, caKey.get(),
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid:always"}});

    QStringList names{QStringLiteral("localhost"), QStringLiteral("*.localhost"),
                      QStringLiteral("127.0.0.1")};
    names += extraServerNames;
    TKey serverKey = NewKey();
    TX509 serverCert =
        MakeCert(serverKey.get(), "localhost", caCert.get(), caKey.get(), ServerExtensions(names));

    TKey clientKey = NewKey();
    TX509 clientCert = MakeCert(clientKey.get(), "kestrune test client", caCert.get(), caKey.get(),
                                {{NID_basic_constraints, "critical,CA:FALSE"},
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "clientAuth"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"}});

    WriteFile(ca.CaCertFile, ToPem(caCert.get()));
    WriteFile(ca.CaKeyFile, KeyPem(caKey.get(), {}));
    WriteFile(ca.ServerCertFile, ToPem(serverCert.get()));
    WriteFile(ca.ServerKeyFile, KeyPem(serverKey.get(), {}));
    WriteFile(ca.ClientCertFile, ToPem(clientCert.get()));
    WriteFile(ca.ClientKeyFile, KeyPem(clientKey.get(), clientKeyPassphrase.toStdString()));

    gIssuers[ca.Dir.toStdString()] = TIssuer{std::move(caCert), std::move(caKey), std::move(serverKey)};
    gMade[cacheKey] = ca;
    return ca;
}

const TTestCa& DefaultTestCa() {
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrune-testca-XXXXXX"));
    static const TTestCa ca = MakeTestCa(dir.path());
    return ca;
}

std::string IssueHostCertPem(const TTestCa& ca, const std::string& host) {
    std::lock_guard lock(gMutex);
    auto it = gIssuers.find(ca.Dir.toStdString());
    if (it == gIssuers.end()) {
        // Made by another process: the files carry everything needed.
        TIssuer issuer{LoadCert(ca.CaCertFile), LoadKey(ca.CaKeyFile), LoadKey(ca.ServerKeyFile)};
        it = gIssuers.emplace(ca.Dir.toStdString(), std::move(issuer)).first;
    }
    const TIssuer& issuer = it->second;
    TX509 cert = MakeCert(issuer.ServerKey.get(), host, issuer.CaCert.get(), issuer.CaKey.get(),
                          ServerExtensions({QString::fromStdString(host)}));
    return ToPem(cert.get());
}
