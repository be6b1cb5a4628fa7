/*
 * Runs the client side of an OpenSSL session over two memory buffers: in_ holds bytes from the
 * server, out_ bytes for it. The caller alternates step(), take() and feed() until the handshake
 * is done, then uses seal() and open() for data.
 */
#include "testsupport/MemoryTlsClient.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace testsupport {

MemoryTlsClient::MemoryTlsClient(const Setup& s) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (s.minVersion)
        SSL_CTX_set_min_proto_version(ctx_, s.minVersion);
    if (s.trust) {
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), s.trust);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    if (!s.host.empty())
        SSL_set1_host(ssl_, s.host.c_str());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // An empty in_ must mean "try again", not end of file; step() depends on that to report 0
    // while the server's bytes are still to come.
    BIO_set_mem_eof_return(in_, -1);
    // The SSL object owns both buffers from here on, so the destructor does not free them itself.
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
}

MemoryTlsClient::~MemoryTlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

int MemoryTlsClient::step() {
    const int r = SSL_do_handshake(ssl_);
    if (r == 1)
        return 1;
    return SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ ? 0 : -1;
}

bool MemoryTlsClient::handshakeDone() const {
    return SSL_is_init_finished(ssl_);
}

void MemoryTlsClient::feed(std::string_view b) {
    BIO_write(in_, b.data(), static_cast<int>(b.size()));
}

std::string MemoryTlsClient::take() {
    std::string out(BIO_ctrl_pending(out_), '\0');
    if (!out.empty())
        BIO_read(out_, out.data(), static_cast<int>(out.size()));
    return out;
}

std::string MemoryTlsClient::seal(std::string_view plain) {
    SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    return take();
}

std::string MemoryTlsClient::open(std::string_view records) {
    feed(records);
    std::string plain;
    char buf[16384];
    int n;
    // One SSL_read() returns data from a single record at most, so several records need several
    // rounds.
    while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0)
        plain.append(buf, static_cast<size_t>(n));
    return plain;
}

long MemoryTlsClient::verifyResult() const {
    return SSL_get_verify_result(ssl_);
}

} // namespace testsupport
