#include "standin/net/ServerTls.h"

#include "standin/net/SelfSignedCertificate.h"

#include <openssl/ssl.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace standin {

namespace {

struct Shared {
    Shared()
        : certificate("SSL_Self_Signed_Fallback", {"DNS:localhost", "IP:127.0.0.1", "IP:::1"}),
          context(certificate.newServerContext()) {}
    // Lives as long as the process: connection threads may use it until they end.
    SelfSignedCertificate certificate;
    SSL_CTX* context;
};

const Shared& shared() {
    static const Shared s; // made once, on first use, by whichever thread gets there first
    return s;
}

} // namespace

SSL_CTX* ServerTls::context() {
    return shared().context;
}

SSL_CTX* ServerTls::context(const std::string& certificateFile, const std::string& keyFile) {
    if (certificateFile.empty() && keyFile.empty())
        return context();
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, SSL_CTX*> loaded; // for the process
    const std::lock_guard lock(mutex);
    SSL_CTX*& ctx = loaded[{certificateFile, keyFile}];
    if (ctx)
        return ctx;
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    if (!made)
        throw std::runtime_error("TLS context");
    // As for the fallback certificate: TLS 1.2 only, nothing after the handshake.
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(made, TLS1_2_VERSION);
    SSL_CTX_set_options(made, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(made, 0);
    SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate_chain_file(made, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(made, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(made) != 1) {
        SSL_CTX_free(made);
        loaded.erase({certificateFile, keyFile});
        throw std::runtime_error("TLS certificate " + certificateFile);
    }
    ctx = made;
    return ctx;
}

std::string ServerTls::certificatePem() {
    return shared().certificate.certificatePem();
}

} // namespace standin
