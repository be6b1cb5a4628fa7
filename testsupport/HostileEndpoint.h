#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP listener on 127.0.0.1 (port 0) that plays an endpoint a login must survive. It
// keeps every byte each connection sent, and keeps the connections open until it goes.
class HostileEndpoint {
  public:
    enum class Behaviour {
        Silent,            // accepts and never answers
        PreloginThenStall, // answers PRELOGIN (offering encryption), then nothing more
        TlsStall,          // answers PRELOGIN, then half a TLS ServerHello, then nothing
        Garbage,           // answers the first packet with bytes that are no TDS
        CloseAtOnce,       // closes every connection as soon as it is accepted
        WebServer,         // answers as an HTTP server does and closes
    };

    explicit HostileEndpoint(Behaviour behaviour);
    ~HostileEndpoint();
    HostileEndpoint(const HostileEndpoint&) = delete;
    HostileEndpoint& operator=(const HostileEndpoint&) = delete;

    quint16 port() const { return port_; }
    // What each connection sent so far, in the order they were accepted.
    std::vector<QByteArray> received() const;

    // The forms a password could travel in: as typed (UTF-8), UTF-16LE, and UTF-16LE
    // scrambled as a TDS 7 login carries it.
    static std::vector<QByteArray> passwordForms(const QString& password);

  private:
    void serve();
    void answer(size_t index, int fd, const QByteArray& sofar, int& stage);

    Behaviour behaviour_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::vector<QByteArray> received_;
    std::thread thread_;
};

} // namespace testsupport
