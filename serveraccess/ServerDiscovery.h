#pragma once

#include "serveraccess/SsrpResponse.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QHostAddress;

namespace serveraccess {

// One SQL Server Browser to ask: its host (an address, or a name looked up when asked),
// its UDP port and, for a named instance, which instance (empty: every instance).
struct SsrpTarget {
    QString host;
    quint16 port = 1434;
    QString instance;
};

// This machine's SQL Server Browser.
std::vector<SsrpTarget> localBrowser(quint16 port = 1434);

// The browser that knows about a server named as SQL Server users type it ("host",
// "host,port", "host\instance", "host\instance,port"): asked about that instance, or
// for every instance when the name holds none. Nothing when the name holds no host.
std::optional<SsrpTarget> browserTargetFor(const QString& serverName, quint16 port = 1434);

// Asks SQL Server Browsers which instances they serve, in the background: requests go
// out at once, answers are reported as they arrive, and the run ends when every browser
// asked has answered or refused, or when the wait is over. With a broadcast port the run
// also sends the broadcast request to every up IPv4 interface and always lasts the full
// wait, since nobody knows how many will answer. Nothing else here ever broadcasts.
class ServerDiscovery : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds DefaultWait{1000};

    explicit ServerDiscovery(QObject* parent = nullptr,
                             std::chrono::milliseconds wait = DefaultWait);
    ~ServerDiscovery() override;

    // A run still going is dropped first, without finished().
    void start(const std::vector<SsrpTarget>& targets,
               std::optional<quint16> broadcastPort = std::nullopt);
    void stop();
    bool isRunning() const { return run_ != nullptr; }

  signals:
    // Each name once per run, in the order the answers arrived.
    void serverFound(const QString& name);
    // The same instance with its host, instance name, port and version, just before.
    void instanceFound(const serveraccess::SsrpInstance& instance);
    void finished();

  private:
    // Everything a run owns hangs off its holder object, which also tells its signals
    // apart from those of a run already stopped.
    struct Run;
    Run* current(QObject* holder) const;
    void ask(QObject* holder, const QHostAddress& address, quint16 port, const QByteArray& request);
    void broadcast(QObject* holder, quint16 port);
    void take(QObject* holder, const QByteArray& datagram);
    void targetDone(QObject* holder);
    void finish(QObject* holder);

    std::chrono::milliseconds wait_;
    std::unique_ptr<Run> run_;
};

} // namespace serveraccess
