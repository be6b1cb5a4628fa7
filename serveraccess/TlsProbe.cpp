#include "serveraccess/TlsProbe.h"

#include <QByteArrayView>
#include <QStringList>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serveraccess {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t Prelogin = 0x12;
constexpr uint8_t Reply = 0x04;
constexpr uint8_t EncryptOn = 0x01;
constexpr uint8_t EncryptNotSupported = 0x02;

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct AddressesFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    while (true) {
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

std::unique_ptr<addrinfo, AddressesFree> resolve(const QString& host, quint16 port, int type) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                    &found) != 0)
        return nullptr;
    return std::unique_ptr<addrinfo, AddressesFree>(found);
}

// A non-blocking TCP connection to the first address that answers in time.
bool connectTcp(Socket& s, const QString& host, quint16 port, Clock::time_point deadline) {
    const auto addresses = resolve(host, port, SOCK_STREAM);
    for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
        Socket attempt;
        attempt.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (attempt.fd < 0)
            continue;
        if (::connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS)
            continue;
        if (!waitFor(attempt.fd, POLLOUT, deadline))
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            continue;
        std::swap(s.fd, attempt.fd);
        return true;
    }
    return false;
}

bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool receiveExactly(int fd, char* out, qsizetype size, Clock::time_point deadline) {
    qsizetype got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

QByteArray packet(uint8_t type, QByteArrayView data) {
    QByteArray p;
    const int length = static_cast<int>(data.size()) + 8;
    p.append(char(type)).append(char(0x01)); // end of message
    p.append(char(length >> 8)).append(char(length & 0xff));
    p.append(4, '\0'); // SPID, packet id, window
    p[6] = 1;
    p.append(data);
    return p;
}

// One TDS message (every packet up to end of message) of the given type.
std::optional<QByteArray> receiveMessage(int fd, uint8_t type, Clock::time_point deadline) {
    QByteArray message;
    while (true) {
        char header[8];
        if (!receiveExactly(fd, header, 8, deadline))
            return std::nullopt;
        const int length = (uint8_t(header[2]) << 8) | uint8_t(header[3]);
        if (uint8_t(header[0]) != type || length < 8 || message.size() > 1 << 20)
            return std::nullopt;
        QByteArray data(length - 8, '\0');
        if (!receiveExactly(fd, data.data(), data.size(), deadline))
            return std::nullopt;
        message += data;
        if (header[1] & 0x01)
            return message;
    }
}

// PRELOGIN with VERSION, ENCRYPTION (ON: full encryption wanted), INSTOPT, THREADID.
QByteArray preloginRequest() {
    QByteArray options;
    const char table[] = {0x00, 0,  21, 0, 6,    0x01, 0,  27, 0, 1,         0x02,
                          0,    28, 0,  1, 0x03, 0,    29, 0,  4, char(0xff)};
    options.append(table, sizeof table);
    options.append("\x09\x00\x00\x00\x00\x00", 6);
    options.append(char(EncryptOn));
    options.append('\0');
    options.append(4, '\0');
    return packet(Prelogin, options);
}

std::optional<uint8_t> encryptionOf(const QByteArray& reply) {
    for (qsizetype i = 0; i + 5 <= reply.size() && uint8_t(reply[i]) != 0xff; i += 5) {
        const int offset = (uint8_t(reply[i + 1]) << 8) | uint8_t(reply[i + 2]);
        const int length = (uint8_t(reply[i + 3]) << 8) | uint8_t(reply[i + 4]);
        if (uint8_t(reply[i]) == 0x01 && length >= 1 && offset < reply.size())
            return uint8_t(reply[offset]);
    }
    return std::nullopt;
}

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The handshake travels inside PRELOGIN packets; the certificates are read once it is done.
// Nothing is checked here: what the certificate is worth is decided by the caller.
bool handshake(int fd, TlsProbeResult& result, Clock::time_point deadline) {
    std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return false;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    while (true) {
        const int r = SSL_do_handshake(ssl.get());
        if (r == 1)
            break;
        if (SSL_get_error(ssl.get(), r) != SSL_ERROR_WANT_READ)
            return false;
        char* pending = nullptr;
        const long n = BIO_get_mem_data(out, &pending);
        if (n > 0) {
            if (!sendAll(fd, packet(Prelogin, QByteArrayView(pending, n)), deadline))
                return false;
            (void)BIO_reset(out);
        }
        const auto answer = receiveMessage(fd, Prelogin, deadline);
        if (!answer)
            return false;
        BIO_write(in, answer->constData(), static_cast<int>(answer->size()));
    }
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get());
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(sk_X509_value(chain, i), &der);
        if (n > 0)
            result.chain.emplace_back(reinterpret_cast<const char*>(der), n);
        OPENSSL_free(der);
    }
    return !result.chain.empty();
}

// CLNT_UCAST_INST to the server's browser; the answer's "tcp;PORT".
quint16 instancePort(const QString& host, const QString& instance, Clock::time_point deadline) {
    const auto addresses = resolve(host, 1434, SOCK_DGRAM);
    for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
        Socket s;
        s.fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0)
            continue;
        QByteArray request(1, char(0x04));
        request += instance.toLocal8Bit() + '\0';
        if (::sendto(s.fd, request.constData(), request.size(), 0, a->ai_addr, a->ai_addrlen) < 0)
            continue;
        if (!waitFor(s.fd, POLLIN, std::min(deadline, Clock::now() + std::chrono::seconds(2))))
            continue;
        char answer[2048];
        const ssize_t n = ::recv(s.fd, answer, sizeof answer, 0);
        if (n < 3 || uint8_t(answer[0]) != 0x05)
            continue;
        const QStringList fields = QString::fromLatin1(answer + 3, n - 3).split(u';');
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            if (fields[i].compare(u"tcp", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const uint port = fields[i + 1].toUInt(&ok);
                if (ok && port > 0 && port < 65536)
                    return static_cast<quint16>(port);
            }
        }
    }
    return 0;
}

} // namespace

TlsProbeResult probeTls(const QString& host, quint16 port, const QString& instance,
                        std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    TlsProbeResult result;
    if (port == 0 && !instance.isEmpty())
        port = instancePort(host, instance, deadline);
    result.port = port;
    if (port == 0) {
        result.problem = QStringLiteral("the instance's port is not known");
        return result;
    }
    Socket s;
    if (!connectTcp(s, host, port, deadline)) {
        result.problem = QStringLiteral("no TCP connection");
        return result;
    }
    if (!sendAll(s.fd, preloginRequest(), deadline)) {
        result.problem = QStringLiteral("PRELOGIN not sent");
        return result;
    }
    const auto reply = receiveMessage(s.fd, Reply, deadline);
    const auto encryption = reply ? encryptionOf(*reply) : std::nullopt;
    if (!encryption) {
        result.problem = QStringLiteral("no PRELOGIN answer");
        return result;
    }
    if (*encryption == EncryptNotSupported) {
        result.outcome = TlsProbeResult::Outcome::NoEncryption;
        return result;
    }
    if (!handshake(s.fd, result, deadline)) {
        result.chain.clear();
        result.problem = QStringLiteral("TLS handshake failed");
        return result;
    }
    result.outcome = TlsProbeResult::Outcome::Tls;
    return result;
}

} // namespace serveraccess
