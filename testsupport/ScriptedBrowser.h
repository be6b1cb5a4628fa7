#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace testsupport {

// A SQL Server Browser on 127.0.0.1 that answers every request with the given
// datagrams, after an optional delay; with no datagrams it stays silent. Port 0 picks
// a free port; a fixed one (1434) belongs inside a private network namespace.
class ScriptedBrowser {
  public:
    explicit ScriptedBrowser(QList<QByteArray> answers, std::chrono::milliseconds delay = {},
                             quint16 port = 0);
    ~ScriptedBrowser();
    ScriptedBrowser(const ScriptedBrowser&) = delete;
    ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

    quint16 port() const { return port_; }
    int requests() const { return requests_; }
    // Every request datagram so far, in the order received.
    QList<QByteArray> received() const;

    // A full SVR_RESP datagram around the given instance records.
    static QByteArray response(const QByteArray& data);
    // One instance record as a browser writes it.
    static QByteArray instance(const QByteArray& host, const QByteArray& name, int tcpPort = 1433);

  private:
    void serve();

    QList<QByteArray> answers_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    QList<QByteArray> received_;
    std::thread thread_;
};

// A UDP port on 127.0.0.1 with nobody behind it: requests to it are refused.
quint16 refusedUdpPort();

} // namespace testsupport
