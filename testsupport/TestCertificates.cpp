#include "testsupport/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

struct TestCa::Key {
    EVP_PKEY* key = nullptr;
};

namespace {

void addExtension(X509* cert, X509* issuer, int nid, const QString& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.toUtf8().constData());
    if (!ext || !X509_add_ext(cert, ext, -1))
        throw std::runtime_error("certificate extension");
    X509_EXTENSION_free(ext);
}

X509* makeCertificate(EVP_PKEY* key, const QString& commonName, X509* issuer, EVP_PKEY* issuerKey,
                      bool ca, const QStringList& altNames) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set_int64(X509_get_serialNumber(c),
                           QRandomGenerator::global()->bounded(1, 1 << 30));
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_time_adj_ex(X509_getm_notAfter(c), 30, 0, nullptr);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(commonName.toUtf8().constData()), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, key);
    X509* signer = issuer ? issuer : c;
    addExtension(c, signer, NID_basic_constraints,
                 ca ? QStringLiteral("critical,CA:TRUE") : QStringLiteral("critical,CA:FALSE"));
    addExtension(c, signer, NID_subject_key_identifier, QStringLiteral("hash"));
    if (ca) {
        addExtension(c, signer, NID_key_usage, QStringLiteral("critical,keyCertSign,cRLSign"));
    } else {
        addExtension(c, signer, NID_ext_key_usage, QStringLiteral("serverAuth"));
        if (!altNames.isEmpty())
            addExtension(c, signer, NID_subject_alt_name, altNames.join(u','));
    }
    if (!X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()))
        throw std::runtime_error("signing");
    return c;
}

void writePem(const QString& path, X509* first, X509* second, EVP_PKEY* key) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + path.toStdString());
    if (first)
        PEM_write_X509(f, first);
    if (second)
        PEM_write_X509(f, second);
    if (key)
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

QString uniquePath(const QString& directory, const QString& stem) {
    return QDir(directory).filePath(stem + u'-' +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

} // namespace

TestCa::TestCa(const QString& directory, const QString& name)
    : directory_(directory), key_(new Key) {
    key_->key = EVP_RSA_gen(2048);
    X509* c = makeCertificate(key_->key, name, nullptr, nullptr, true, {});
    cert_ = c;
    const QString stem = uniquePath(directory, QStringLiteral("ca"));
    files_ = {stem + QStringLiteral(".pem"), stem + QStringLiteral(".key")};
    writePem(files_.certificate, c, nullptr, nullptr);
    writePem(files_.key, nullptr, nullptr, key_->key);
}

TestCa::~TestCa() {
    X509_free(static_cast<X509*>(cert_));
    EVP_PKEY_free(key_->key);
    delete key_;
}

CertificateFiles TestCa::issue(const QString& commonName, const QStringList& altNames) const {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* c =
        makeCertificate(key, commonName, static_cast<X509*>(cert_), key_->key, false, altNames);
    const QString stem = uniquePath(directory_, QStringLiteral("server"));
    CertificateFiles files{stem + QStringLiteral(".pem"), stem + QStringLiteral(".key")};
    writePem(files.certificate, c, static_cast<X509*>(cert_), nullptr);
    writePem(files.key, nullptr, nullptr, key);
    X509_free(c);
    EVP_PKEY_free(key);
    return files;
}

CertificateFiles selfSignedCertificate(const QString& directory, const QString& commonName,
                                       const QStringList& altNames) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* c = makeCertificate(key, commonName, nullptr, nullptr, false, altNames);
    const QString stem = uniquePath(directory, QStringLiteral("self"));
    CertificateFiles files{stem + QStringLiteral(".pem"), stem + QStringLiteral(".key")};
    writePem(files.certificate, c, nullptr, nullptr);
    writePem(files.key, nullptr, nullptr, key);
    X509_free(c);
    EVP_PKEY_free(key);
    return files;
}

} // namespace testsupport
