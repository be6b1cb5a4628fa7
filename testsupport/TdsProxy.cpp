#include "testsupport/TdsProxy.h"

#include <QFile>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

constexpr quint8 Prelogin = 0x12;
constexpr quint8 Login7 = 0x10;
constexpr quint8 NotSupported = 0x02;

bool readExactly(int fd, char* out, int n, int timeoutMs = 5000) {
    int got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<int>(r);
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// One whole message as its packets (headers included) and its payload.
bool readMessage(int fd, QByteArray& packets, QByteArray& payload) {
    while (true) {
        char header[8];
        if (!readExactly(fd, header, 8))
            return false;
        const int length = (quint8(header[2]) << 8) | quint8(header[3]);
        if (length < 8)
            return false;
        QByteArray data(length - 8, '\0');
        if (!readExactly(fd, data.data(), length - 8))
            return false;
        packets += QByteArray(header, 8) + data;
        payload += data;
        if (header[1] & 0x01)
            return true;
    }
}

QByteArray packet(quint8 type, const QByteArray& data) {
    QByteArray p(8, '\0');
    p[0] = char(type);
    p[1] = 0x01;
    p[2] = char((data.size() + 8) >> 8);
    p[3] = char((data.size() + 8) & 0xff);
    p[6] = 1;
    return p + data;
}

// The ENCRYPTION option's value in a PRELOGIN message of one packet (as clients and servers
// send it), set to value; returns the old value.
quint8 rewriteEncryption(QByteArray& packets, std::optional<quint8> value) {
    QByteArray body = packets.mid(8);
    for (qsizetype i = 0; i + 5 <= body.size() && quint8(body[i]) != 0xff; i += 5) {
        const int offset = (quint8(body[i + 1]) << 8) | quint8(body[i + 2]);
        if (quint8(body[i]) == 0x01 && offset < body.size()) {
            const quint8 old = quint8(body[offset]);
            if (value)
                packets[8 + offset] = char(*value);
            return old;
        }
    }
    return NotSupported;
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TdsProxy::TdsProxy(quint16 serverPort, const QString& interceptCertificate,
                   const QString& interceptKey)
    : serverPort_(serverPort), certificate_(interceptCertificate), key_(interceptKey) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("proxy: cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TdsProxy::~TdsProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (std::thread& t : workers_)
        t.join();
}

void TdsProxy::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        workers_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void TdsProxy::capture(const QByteArray& bytes) {
    const std::lock_guard lock(mutex_);
    captured_ += bytes;
}

QByteArray TdsProxy::captured() const {
    const std::lock_guard lock(mutex_);
    return captured_;
}

void TdsProxy::clearCapture() {
    const std::lock_guard lock(mutex_);
    captured_.clear();
    login7_ = false;
}

bool TdsProxy::sawLogin7() const {
    const std::lock_guard lock(mutex_);
    return login7_;
}

bool TdsProxy::holdsPassword(const QString& password) const {
    QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QByteArray scrambled = utf16;
    for (char& c : scrambled) {
        const quint8 b = quint8(c);
        c = char(quint8((b << 4) | (b >> 4)) ^ 0xA5);
    }
    const QByteArray all = captured();
    return all.contains(utf16) || all.contains(scrambled) || all.contains(password.toUtf8());
}

void TdsProxy::serve(int client) {
    Mode mode = passThrough_-- > 0 ? Mode::PassThrough : mode_.load();
    if (mode != Mode::PassThrough && attackOnly_ >= 0 && attackOnly_-- == 0) {
        attackOnly_ = 0;
        mode = Mode::PassThrough;
    }
    const int server = connectTo(serverPort_);
    if (server < 0)
        return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeServer{server};

    QByteArray request, requestPayload;
    if (!readMessage(client, request, requestPayload))
        return;
    capture(request);
    if (mode == Mode::Downgrade)
        rewriteEncryption(request, NotSupported);
    QByteArray reply, replyPayload;
    if (!sendAll(server, request) || !readMessage(server, reply, replyPayload))
        return;
    const quint8 agreed = rewriteEncryption(
        reply, mode == Mode::Downgrade ? std::optional<quint8>(NotSupported) : std::nullopt);
    if (!sendAll(client, reply))
        return;
    const bool clear = mode == Mode::Downgrade || agreed == NotSupported;

    if (mode == Mode::Intercept && !clear) {
        // The client's handshake is answered here, with the proxy's own certificate.
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(certificate_).constData());
        SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(key_).constData(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        bool done = false;
        while (!done) {
            QByteArray packets, payload;
            if (!readMessage(client, packets, payload))
                break;
            capture(packets);
            BIO_write(in, payload.constData(), static_cast<int>(payload.size()));
            const int r = SSL_do_handshake(ssl);
            done = r == 1;
            char* pending = nullptr;
            const long n = BIO_get_mem_data(out, &pending);
            if (n > 0) {
                sendAll(client, packet(Prelogin, QByteArray(pending, n)));
                (void)BIO_reset(out);
            }
            if (!done && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ)
                break;
        }
        // What the client sends inside the TLS it thinks is the server's.
        while (done) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            BIO_write(in, buffer, static_cast<int>(n));
            char plain[16384];
            int got = 0;
            while ((got = SSL_read(ssl, plain, sizeof plain)) > 0) {
                capture(QByteArray(plain, got));
                const std::lock_guard lock(mutex_);
                if (quint8(plain[0]) == Login7)
                    login7_ = true;
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return;
    }

    // Relay both ways; in the clear, the client's packets are read as they pass.
    QByteArray pendingClear;
    while (!stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 200) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[16384];
            const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            const QByteArray bytes(buffer, static_cast<int>(n));
            if (!sendAll(i == 0 ? server : client, bytes))
                return;
            if (i != 0)
                continue;
            capture(bytes);
            if (clear) {
                pendingClear += bytes;
                while (pendingClear.size() >= 8) {
                    const int length = (quint8(pendingClear[2]) << 8) | quint8(pendingClear[3]);
                    if (length < 8 || pendingClear.size() < length)
                        break;
                    if (quint8(pendingClear[0]) == Login7) {
                        const std::lock_guard lock(mutex_);
                        login7_ = true;
                    }
                    pendingClear.remove(0, length);
                }
            }
        }
    }
}

} // namespace testsupport
