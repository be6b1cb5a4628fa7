#include "serveraccess/ServerDiscovery.h"

#include "serveraccess/DbError.h"
#include "serveraccess/OdbcConnectionString.h"
#include "serveraccess/SsrpResponse.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QStringEncoder>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <sys/socket.h>

namespace serveraccess {

namespace {

constexpr char clntBcastEx = 0x02;   // every instance of every browser that hears it
constexpr char clntUcastEx = 0x03;   // every instance of one browser
constexpr char clntUcastInst = 0x04; // one named instance
constexpr qsizetype maxRequestInstanceBytes = 32;

QByteArray requestFor(const SsrpTarget& target, const QByteArray& codePage) {
    // The instance name goes in the browser's code page; one the request cannot carry is
    // still found among all the host's instances.
    QStringEncoder encode(codePage.constData());
    if (!target.instance.isEmpty() && encode.isValid()) {
        const QByteArray name = encode(target.instance);
        if (!encode.hasError() && name.size() <= maxRequestInstanceBytes && !name.contains('\0'))
            return clntUcastInst + name + '\0';
    }
    return QByteArray(1, clntUcastEx);
}

// The broadcast address of every up IPv4 interface that can broadcast; loopback has none.
std::vector<QHostAddress> broadcastAddresses() {
    std::vector<QHostAddress> found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::CanBroadcast) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QHostAddress address = entry.broadcast();
            if (address.isNull() && entry.prefixLength() >= 0 && entry.prefixLength() < 31)
                address =
                    QHostAddress(entry.ip().toIPv4Address() | ~entry.netmask().toIPv4Address());
            if (!address.isNull() && std::find(found.begin(), found.end(), address) == found.end())
                found.push_back(address);
        }
    }
    return found;
}

} // namespace

struct ServerDiscovery::Run {
    QObject* holder = nullptr; // parent of the run's sockets and timer, deleted with the run
    QByteArray codePage;
    int pending = 0; // browsers asked one by one that have neither answered nor refused
    bool broadcasting = false;
    bool starting = true; // a refusal can come back while the requests go out
    QStringList seen;
};

std::vector<SsrpTarget> localBrowser(quint16 port) {
    return {SsrpTarget{QStringLiteral("127.0.0.1"), port, QString()}};
}

std::optional<SsrpTarget> browserTargetFor(const QString& serverName, quint16 port) {
    try {
        // Read as a connection reads it, "(local)" and "." included.
        const ServerParts parts = splitServer(serverName);
        if (parts.host.isEmpty())
            return std::nullopt;
        return SsrpTarget{parts.host, port, parts.instance};
    } catch (const DbError&) {
        return std::nullopt; // a name no connection could use
    }
}

ServerDiscovery::ServerDiscovery(QObject* parent, std::chrono::milliseconds wait)
    : QObject(parent), wait_(wait) {}

ServerDiscovery::~ServerDiscovery() {
    stop();
}

void ServerDiscovery::start(const std::vector<SsrpTarget>& targets,
                            std::optional<quint16> broadcastPort) {
    stop();
    run_ = std::make_unique<Run>();
    QObject* holder = new QObject(this);
    run_->holder = holder;
    run_->codePage = systemAnsiCodePage();
    auto* deadline = new QTimer(holder);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait 5% early
    connect(deadline, &QTimer::timeout, holder, [this, holder] { finish(holder); });
    deadline->start(wait_);

    for (const SsrpTarget& target : targets) {
        ++run_->pending;
        const QByteArray request = requestFor(target, run_->codePage);
        QHostAddress address;
        if (address.setAddress(target.host)) {
            ask(holder, address, target.port, request);
            continue;
        }
        const quint16 port = target.port;
        QHostInfo::lookupHost(
            target.host, holder, [this, holder, port, request](const QHostInfo& info) {
                if (!current(holder))
                    return;
                const QList<QHostAddress> all = info.addresses();
                const auto v4 = std::find_if(all.begin(), all.end(), [](const QHostAddress& a) {
                    return a.protocol() == QAbstractSocket::IPv4Protocol;
                });
                if (v4 != all.end())
                    ask(holder, *v4, port, request);
                else if (!all.isEmpty())
                    ask(holder, all.first(), port, request);
                else
                    targetDone(holder);
            });
    }
    if (broadcastPort)
        broadcast(holder, *broadcastPort);
    run_->starting = false;
    // A run with nobody left to wait for ends once the caller is back in the event loop.
    QTimer::singleShot(0, holder, [this, holder] {
        if (Run* run = current(holder); run && run->pending == 0 && !run->broadcasting)
            finish(holder);
    });
}

ServerDiscovery::Run* ServerDiscovery::current(QObject* holder) const {
    // A stopped run's holder lives on until deleteLater; its late signals find nothing here.
    return run_ && run_->holder == holder ? run_.get() : nullptr;
}

void ServerDiscovery::ask(QObject* holder, const QHostAddress& address, quint16 port,
                          const QByteArray& request) {
    auto* socket = new QUdpSocket(holder);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) {
        targetDone(holder);
        return;
    }
    // Qt lets every UDP socket broadcast; a question to one host must never become one.
    const int off = 0;
    ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &off,
                 sizeof off);
    // Connected, the socket hears only this browser, and a refusal wakes it with no
    // datagram to read: either way the browser has had its say.
    connect(socket, &QUdpSocket::readyRead, holder, [this, holder, socket] {
        QList<QByteArray> answers;
        while (socket->hasPendingDatagrams())
            answers << socket->receiveDatagram().data();
        socket->disconnect(holder);
        for (const QByteArray& a : answers)
            take(holder, a);
        targetDone(holder);
    });
    connect(socket, &QAbstractSocket::errorOccurred, holder, [this, holder, socket] {
        socket->disconnect(holder);
        targetDone(holder);
    });
    connect(socket, &QAbstractSocket::connected, holder,
            [socket, request] { socket->write(request); });
    socket->connectToHost(address, port);
}

void ServerDiscovery::broadcast(QObject* holder, quint16 port) {
    auto* socket = new QUdpSocket(holder);
    if (!socket->bind(QHostAddress::AnyIPv4, 0))
        return;
    run_->broadcasting = true;
    connect(socket, &QUdpSocket::readyRead, holder, [this, holder, socket] {
        while (current(holder) && socket->hasPendingDatagrams())
            take(holder, socket->receiveDatagram().data());
    });
    for (const QHostAddress& address : broadcastAddresses())
        socket->writeDatagram(QByteArray(1, clntBcastEx), address, port);
}

void ServerDiscovery::take(QObject* holder, const QByteArray& datagram) {
    Run* run = current(holder);
    std::vector<SsrpInstance> instances;
    if (!run || !parseSsrpResponse(datagram, instances, run->codePage))
        return;
    for (const SsrpInstance& instance : instances) {
        const QString& name = instance.name;
        run = current(holder); // a slot may have stopped or restarted discovery
        if (!run)
            return;
        if (run->seen.contains(name, Qt::CaseInsensitive))
            continue;
        run->seen << name;
        emit instanceFound(instance);
        if (!current(holder))
            return;
        emit serverFound(name);
    }
}

void ServerDiscovery::targetDone(QObject* holder) {
    Run* run = current(holder);
    if (!run)
        return;
    --run->pending;
    if (run->pending == 0 && !run->broadcasting && !run->starting)
        finish(holder);
}

void ServerDiscovery::finish(QObject* holder) {
    if (!current(holder))
        return;
    stop();
    emit finished();
}

void ServerDiscovery::stop() {
    if (!run_)
        return;
    // Its sockets may be the ones whose signal got us here.
    run_->holder->deleteLater();
    run_.reset();
}

} // namespace serveraccess
