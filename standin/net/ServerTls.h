#pragma once

// The certificate and TLS context every encrypted connection of this process shares, made on
// first use: generating the key takes a good part of a second, and most stand-ins (benchmarks
// start many) would otherwise pay for it before anyone asks for TLS. Like a real server
// without a provisioned certificate, it presents a self-signed one named
// SSL_Self_Signed_Fallback; it also names the loopback addresses, so that a client that checks
// names (FreeTDS with "ca file") can be pointed at it. Nothing is written to disk.

#include <openssl/types.h>

#include <string>

namespace standin {

class ServerTls {
  public:
    // Throws std::runtime_error when OpenSSL cannot make the key or the context.
    static SSL_CTX* context();
    // A provisioned certificate chain and key (PEM files), loaded once per pair of files;
    // both empty: context().
    static SSL_CTX* context(const std::string& certificateFile, const std::string& keyFile);
    static std::string certificatePem(); // public part only, for clients that verify it
};

} // namespace standin
