#include "testsupport/PrivateNetwork.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The process id and the server number follow the prefix, and removeLeftovers() reads the id back,
// so the two must agree on this form.
const QString NamePrefix = QStringLiteral("velkaro-test-");
const QString Bridge = QStringLiteral("vkbr0");

QString ipCommand() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (QFile::exists(QLatin1String(path)))
            return QLatin1String(path);
    }
    return QStringLiteral("ip");
}

// Waits up to 10 s for the command. Its error output is merged into the normal one so that the
// exception carries what the tool complained about.
void ip(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ipCommand(), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(
            ("ip " + args.join(u' ') + ": " + QString::fromLocal8Bit(p.readAll()).trimmed())
                .toStdString());
}

// Cleanup may meet things that were never made or are already gone, and it also runs from a
// destructor, which must not let an exception out.
void ipQuietly(const QStringList& args) {
    try {
        ip(args);
    } catch (...) {
    }
}

// Namespaces named after a test process that no longer runs.
void removeLeftovers() {
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files);
    for (const QString& name : names) {
        if (!name.startsWith(NamePrefix))
            continue;
        // From "velkaro-test-4711-2" this cuts "4711-2" and then takes 4711. Text that is no
        // number gives 0, which the check below rejects, since kill() would apply 0 to the
        // caller's own process group.
        const pid_t pid = name.mid(NamePrefix.size()).section(u'-', 0, 0).toInt();
        // Signal 0 only asks whether the process exists. ESRCH alone proves it is gone; EPERM
        // would mean that it runs under another user.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            ipQuietly({QStringLiteral("netns"), QStringLiteral("delete"), name});
    }
}

} // namespace

// Returns an empty string on success and otherwise the reason. unshare() moves only the calling
// thread; threads and processes it starts afterwards inherit the new namespace, so call it before
// starting others.
QString enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("no private network namespace could be made (unshare: %1); "
                              "these tests need root")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and written back with IFF_UP added, so the other flags of the
    // interface survive.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    // Saved at once because close() may overwrite errno.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!up)
        return QStringLiteral("loopback of the private network namespace stays down: %1")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    return {};
}

UdpCounters udpCounters() {
    QFile file(QStringLiteral("/proc/net/snmp"));
    UdpCounters counters;
    if (!file.open(QIODevice::ReadOnly))
        return counters;
    // Pairs of lines: "Proto: names..." then "Proto: values...".
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Finds the column by its position in the names line and reads the same position in the values
    // line: for "Udp: A B" over "Udp: 5 7", B is at index 2 and gives 7. Index 0 is the protocol
    // label itself, and the colon in the comparison keeps "UdpLite:" from matching. A missing
    // field gives -1.
    auto value = [&](const QByteArray& proto, const QByteArray& field) -> qint64 {
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (!lines[i].startsWith(proto + ':') || !lines[i + 1].startsWith(proto + ':'))
                continue;
            const QList<QByteArray> names = lines[i].simplified().split(' ');
            const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
            const qsizetype at = names.indexOf(field);
            if (at > 0 && at < values.size())
                return values[at].toLongLong();
        }
        return -1;
    };
    counters.datagramsSent = value("Udp", "OutDatagrams");
    counters.noRoute = value("Ip", "OutNoRoutes");
    return counters;
}

struct ServerNamespaces::Server {
    QString name;
    QString address;
    std::unique_ptr<QProcess> standIn;
};

ServerNamespaces::ServerNamespaces(int count) : scratch_(std::make_unique<QTemporaryDir>()) {
    removeLeftovers();
    try {
        ip({QStringLiteral("link"), QStringLiteral("add"), Bridge, QStringLiteral("type"),
            QStringLiteral("bridge")});
        // The "+" makes ip derive the broadcast address from the prefix. With /24 on all ends the
        // servers are direct neighbours and need no routes.
        ip({QStringLiteral("addr"), QStringLiteral("add"), clientAddress() + QStringLiteral("/24"),
            QStringLiteral("brd"), QStringLiteral("+"), QStringLiteral("dev"), Bridge});
        ip({QStringLiteral("link"), QStringLiteral("set"), Bridge, QStringLiteral("up")});
        for (int i = 1; i <= count; ++i) {
            auto server = std::make_unique<Server>();
            server->name = NamePrefix + QString::number(::getpid()) + u'-' + QString::number(i);
            // Server 1 gets host number 2, server 2 gets 3, and so on. Host numbers in a /24 end
            // at 254, so count can be 253 at most.
            server->address = QStringLiteral("198.51.100.%1").arg(i + 1);
            ip({QStringLiteral("netns"), QStringLiteral("add"), server->name});
            // Recorded as soon as its namespace exists, so that removeAll() finds it if one of the
            // next commands throws.
            servers_.push_back(std::move(server));
            const QString name = servers_.back()->name;
            const QString veth = QStringLiteral("vkc%1").arg(i);
            // The peer is created right inside the server's namespace. It can be called eth0 for
            // every server, as each namespace has its own interface names.
            ip({QStringLiteral("link"), QStringLiteral("add"), veth, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                QStringLiteral("eth0"), QStringLiteral("netns"), name});
            ip({QStringLiteral("link"), QStringLiteral("set"), veth, QStringLiteral("master"),
                Bridge, QStringLiteral("up")});
            ip({QStringLiteral("-n"), name, QStringLiteral("addr"), QStringLiteral("add"),
                servers_.back()->address + QStringLiteral("/24"), QStringLiteral("brd"),
                QStringLiteral("+"), QStringLiteral("dev"), QStringLiteral("eth0")});
            ip({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("eth0"), QStringLiteral("up")});
            ip({QStringLiteral("-n"), name, QStringLiteral("link"), QStringLiteral("set"),
                QStringLiteral("lo"), QStringLiteral("up")});
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the half-built
        // network is taken down here.
        removeAll();
        throw;
    }
}

ServerNamespaces::~ServerNamespaces() {
    removeAll();
}

void ServerNamespaces::removeAll() {
    for (const auto& server : servers_) {
        if (server->standIn && server->standIn->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(server->standIn->processId()), SIGCONT);
            server->standIn->terminate();
            if (!server->standIn->waitForFinished(5000)) {
                server->standIn->kill();
                server->standIn->waitForFinished(5000);
            }
        }
        server->standIn.reset();
        ipQuietly({QStringLiteral("netns"), QStringLiteral("delete"), server->name});
    }
    servers_.clear();
    // The veth ends and the bridge live in this process's namespace; deleting a server's
    // namespace took its veth pair with it.
    ipQuietly({QStringLiteral("link"), QStringLiteral("delete"), Bridge});
}

QString ServerNamespaces::address(int server) const {
    // Server numbers start at 1; at() throws std::out_of_range for one that does not exist.
    return servers_.at(server - 1)->address;
}

QString ServerNamespaces::name(int server) const {
    return servers_.at(server - 1)->name;
}

// The returned process stays owned by this object; the pointer is good until the same server is
// started again or the namespaces are removed.
QProcess* ServerNamespaces::startStandIn(int server, const QString& host, const QString& instance) {
    Server& s = *servers_.at(server - 1);
    const QString scenario = scratch_->filePath(QStringLiteral("server%1.json").arg(server));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + scenario.toStdString());
    file.write(QStringLiteral(R"({"server": {"host": "%1", "instance": "%2",
                                  "version": "10.50.6000.34"}})")
                   .arg(host, instance)
                   .toUtf8());
    file.close();
    s.standIn = std::make_unique<QProcess>();
    // Error output goes to the test's own, while standard output stays readable here for the ready
    // message.
    s.standIn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this process die without its destructors, the stand-in goes with it.
    s.standIn->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    s.standIn->start(ipCommand(), {QStringLiteral("netns"), QStringLiteral("exec"), s.name,
                                   QStringLiteral(VELKARO_SQLSTANDIN), QStringLiteral("--listen"),
                                   s.address + QStringLiteral(":1433"), QStringLiteral("--browser"),
                                   QStringLiteral("0.0.0.0:1434"), QStringLiteral("--allow-remote"),
                                   QStringLiteral("--scenario"), scenario});
    // It prints "tds ..." then "browser ..." once both are bound.
    QByteArray out;
    // Output is gathered because the message may arrive in pieces. The 10 s limit applies to each
    // wait, not to the whole start.
    while (!out.contains("browser ") && s.standIn->waitForReadyRead(10000))
        out += s.standIn->readAllStandardOutput();
    if (!out.contains("browser "))
        throw std::runtime_error("the stand-in did not start in " + s.name.toStdString());
    return s.standIn.get();
}

void ServerNamespaces::pause(int server) {
    ::kill(static_cast<pid_t>(servers_.at(server - 1)->standIn->processId()), SIGSTOP);
}

void ServerNamespaces::resume(int server) {
    ::kill(static_cast<pid_t>(servers_.at(server - 1)->standIn->processId()), SIGCONT);
}

} // namespace testsupport
