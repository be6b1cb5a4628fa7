#include "serveraccess/ServerCertificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace serveraccess {

namespace {

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

QString bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QString::fromUtf8(data, n);
}

QString timeText(const ASN1_TIME* t) {
    struct tm parts {};
    if (!ASN1_TIME_to_tm(t, &parts))
        return QString();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return QString::fromLatin1(text);
}

} // namespace

std::optional<ServerCertificate> ServerCertificate::fromDer(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &bytes, der.size()));
    if (!cert)
        return std::nullopt;
    ServerCertificate c;
    c.der = der;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert.get(), EVP_sha256(), digest, &length);
    c.fingerprint = QByteArray(reinterpret_cast<const char*>(digest), length).toHex(':').toUpper();
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0,
                       XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    c.subject = bioText(bio.get());
    c.notBefore = timeText(X509_get0_notBefore(cert.get()));
    c.notAfter = timeText(X509_get0_notAfter(cert.get()));
    return c;
}

QByteArray ServerCertificate::pem() const {
    QByteArray text = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray base64 = der.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END CERTIFICATE-----\n";
}

} // namespace serveraccess
