#pragma once

#include <string>
#include <string_view>

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace testsupport {

// The client end of TLS over memory buffers, as a driver would run it: the caller moves
// the bytes. Without a trusted certificate the server's is not checked.
class MemoryTlsClient {
  public:
    struct Setup {
        int minVersion = 0; // 0: library default
        X509* trust = nullptr;
        std::string host; // checked against the certificate when trust is set
    };

    MemoryTlsClient() : MemoryTlsClient(Setup{}) {}
    explicit MemoryTlsClient(const Setup& s);
    ~MemoryTlsClient();
    MemoryTlsClient(const MemoryTlsClient&) = delete;
    MemoryTlsClient& operator=(const MemoryTlsClient&) = delete;

    // Advances the handshake; 1 done, 0 waiting, -1 failed.
    int step();
    bool handshakeDone() const;
    void feed(std::string_view b);
    std::string take();
    std::string seal(std::string_view plain);
    std::string open(std::string_view records);
    long verifyResult() const;

  private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

} // namespace testsupport
