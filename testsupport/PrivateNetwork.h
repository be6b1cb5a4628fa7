#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace testsupport {

// Private network namespaces for what needs fixed ports, broadcasts or several hosts:
// nothing sent in them reaches this machine's real network, and they go when done.

// Moves this process into a network namespace of its own, with loopback up and nothing
// else. Call it first thing in main, before Qt or any thread starts: the change applies
// to the calling thread only. Returns why it could not (it needs root), or nothing.
QString enterPrivateNetwork();

// UDP counters of this network namespace (/proc/net/snmp).
struct UdpCounters {
    qint64 datagramsSent = 0; // Udp OutDatagrams
    qint64 noRoute = 0;       // Ip OutNoRoutes: packets dropped for want of a route
};
UdpCounters udpCounters();

// Server namespaces joined by a bridge in this process's (private) namespace: this
// process is 198.51.100.1/24 on the bridge, server i (1-based) is 198.51.100.(i+1) in a
// namespace of its own. The destructor stops what runs in them and removes them, also
// after a failure; namespaces left by a crashed run are removed on the next one.
class ServerNamespaces {
  public:
    explicit ServerNamespaces(int count); // throws std::runtime_error with ip's message
    ~ServerNamespaces();
    ServerNamespaces(const ServerNamespaces&) = delete;
    ServerNamespaces& operator=(const ServerNamespaces&) = delete;

    static QString clientAddress() { return QStringLiteral("198.51.100.1"); }
    QString address(int server) const;
    QString name(int server) const;

    // Starts the stand-in in a server's namespace: TDS on its address, port 1433, and
    // the browser on UDP 1434 of every address there (a socket bound to one address does
    // not hear broadcasts). host and instance are what its browser reports. Returns once
    // it serves; throws when it does not start.
    QProcess* startStandIn(int server, const QString& host, const QString& instance);
    // Stops (SIGSTOP) or resumes (SIGCONT) a server's stand-in; a stopped browser's
    // requests wait in its socket until it resumes.
    void pause(int server);
    void resume(int server);

  private:
    void removeAll();

    struct Server;
    std::vector<std::unique_ptr<Server>> servers_;
    std::unique_ptr<QTemporaryDir> scratch_;
};

} // namespace testsupport
