#include "testsupport/HostileEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

QByteArray tdsPacket(quint8 type, const QByteArray& payload) {
    QByteArray p;
    const int length = 8 + int(payload.size());
    p.append(char(type)).append(char(0x01));
    p.append(char(length >> 8)).append(char(length & 0xff));
    p.append(4, '\0');
    p[6] = 1; // packet id
    return p + payload;
}

// VERSION 16.0.1000 and ENCRYPTION_OFF: the server encrypts the login.
QByteArray preloginReply() {
    const QByteArray options = QByteArray::fromHex("00000b0006"
                                                   "0100110001"
                                                   "ff");
    const QByteArray data = QByteArray::fromHex("100003e80000"
                                                "00");
    return tdsPacket(0x04, options + data);
}

// A whole packet's length once its header is in.
qsizetype firstPacketLength(const QByteArray& bytes) {
    if (bytes.size() < 8)
        return -1;
    return (quint8(bytes[2]) << 8) | quint8(bytes[3]);
}

} // namespace

HostileEndpoint::HostileEndpoint(Behaviour behaviour) : behaviour_(behaviour) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listenFd_, 16) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        stopPipe_[0] = stopPipe_[1] = -1;
    thread_ = std::thread([this] { serve(); });
}

HostileEndpoint::~HostileEndpoint() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<QByteArray> HostileEndpoint::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<QByteArray> HostileEndpoint::passwordForms(const QString& password) {
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QByteArray scrambled = utf16;
    for (char& c : scrambled) {
        const auto b = quint8(c);
        c = char(quint8(((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return {password.toUtf8(), utf16, scrambled};
}

void HostileEndpoint::answer(size_t index, int fd, const QByteArray& sofar, int& stage) {
    (void)index;
    switch (behaviour_) {
    case Behaviour::Silent:
    case Behaviour::CloseAtOnce:
        return;
    case Behaviour::PreloginThenStall:
    case Behaviour::TlsStall:
        if (stage == 0 && firstPacketLength(sofar) > 0 &&
            sofar.size() >= firstPacketLength(sofar)) {
            sendAll(fd, preloginReply());
            stage = 1;
        } else if (stage == 1 && behaviour_ == Behaviour::TlsStall &&
                   sofar.size() > firstPacketLength(sofar)) {
            // A handshake record announcing 0x200 bytes, of which a few come.
            sendAll(fd, tdsPacket(0x12, QByteArray::fromHex("1603030200020001fc0303")));
            stage = 2;
        }
        return;
    case Behaviour::Garbage:
        if (stage == 0 && !sofar.isEmpty()) {
            QByteArray noise;
            for (int i = 0; i < 64; ++i)
                noise.append(char((i * 73 + 41) & 0xff));
            sendAll(fd, noise);
            stage = 1;
        }
        return;
    case Behaviour::WebServer:
        if (stage == 0 && !sofar.isEmpty()) {
            sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n"
                        "Content-Length: 0\r\nConnection: close\r\n\r\n");
            ::shutdown(fd, SHUT_WR);
            stage = 1;
        }
        return;
    }
}

void HostileEndpoint::serve() {
    struct Client {
        int fd;
        size_t index;
        int stage = 0;
    };
    std::vector<Client> clients;
    for (;;) {
        std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(mutex_);
                received_.emplace_back();
                if (behaviour_ == Behaviour::CloseAtOnce)
                    ::close(fd);
                else
                    clients.push_back({fd, received_.size() - 1});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Client& c = clients[i - 2];
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            QByteArray sofar;
            {
                std::lock_guard lock(mutex_);
                received_[c.index].append(buffer, n);
                sofar = received_[c.index];
            }
            answer(c.index, c.fd, sofar, c.stage);
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

} // namespace testsupport
