#include "testsupport/ScriptedBrowser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

ScriptedBrowser::ScriptedBrowser(QList<QByteArray> answers, std::chrono::milliseconds delay,
                                 quint16 port)
    : answers_(std::move(answers)), delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedBrowser::~ScriptedBrowser() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

QByteArray ScriptedBrowser::response(const QByteArray& data) {
    QByteArray d;
    d.append(char(0x05));
    d.append(char(data.size() & 0xff));
    d.append(char(data.size() >> 8));
    return d + data;
}

QByteArray ScriptedBrowser::instance(const QByteArray& host, const QByteArray& name, int tcpPort) {
    return "ServerName;" + host + ";InstanceName;" + name +
           ";IsClustered;No;Version;10.50.6000.34;tcp;" + QByteArray::number(tcpPort) + ";;";
}

void ScriptedBrowser::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            continue;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            received_.append(QByteArray(buffer, n));
        }
        ++requests_;
        std::this_thread::sleep_for(delay_);
        for (const QByteArray& a : answers_)
            ::sendto(fd_, a.constData(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

QList<QByteArray> ScriptedBrowser::received() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

quint16 refusedUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace testsupport
