#include "serveraccess/ServerTrust.h"

#include "serveraccess/CertificateRefused.h"
#include "serveraccess/OdbcConnectionString.h"
#include "serveraccess/Reasons.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/TlsProbe.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>

namespace serveraccess {

using namespace Qt::Literals::StringLiterals;

CertificateRefused::CertificateRefused(Why why, QString server,
                                       std::optional<ServerCertificate> recorded,
                                       std::optional<ServerCertificate> presented)
    : ConnectRefused((why == Why::Downgrade            ? reasons::Downgraded
                      : why == Why::ChangedCertificate ? reasons::ChangedCertificate
                      : why == Why::Unencrypted        ? reasons::Unencrypted
                                                       : reasons::Untrusted)
                         .arg(server)),
      why_(why), server_(std::move(server)), recorded_(std::move(recorded)),
      presented_(std::move(presented)) {}

namespace {

// Where certificates go when the settings name no store: this process's memory.
ServerCertificates& storeOf(const TrustSettings& settings) {
    static ServerCertificates& memory = *new ServerCertificates(QString());
    return settings.store ? *settings.store : memory;
}

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

std::unique_ptr<X509, X509Free> parse(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &bytes, der.size()));
}

// The trusted CAs: the system's (the default paths) or the configured file. Parsing the
// system's bundle takes tens of milliseconds, and every login asks, so the store is kept
// while the file stays as it was (same path, size and time).
std::shared_ptr<X509_STORE> trustedStore(const QString& file) {
    QString path = file;
    if (path.isEmpty()) {
        const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
        path = QFile::decodeName(fromEnvironment ? fromEnvironment : X509_get_default_cert_file());
    }
    const QFileInfo info(path);
    const std::pair<QDateTime, qint64> stamp{info.lastModified(), info.size()};
    struct Cached {
        std::mutex mutex;
        QString file;
        std::pair<QDateTime, qint64> stamp;
        std::shared_ptr<X509_STORE> store;
    };
    // Never destroyed: OpenSSL may be cleaned up at exit before a static would free it.
    static Cached& cached = *new Cached;
    const std::lock_guard lock(cached.mutex);
    if (cached.store && cached.file == file && cached.stamp == stamp)
        return cached.store;
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    const bool loaded =
        file.isEmpty() ? X509_STORE_set_default_paths(store.get()) == 1
                       : X509_STORE_load_file(store.get(), file.toLocal8Bit().constData()) == 1;
    if (!loaded)
        return nullptr;
    cached.file = file;
    cached.stamp = stamp;
    cached.store = store;
    return store;
}

// What the driver will check in the CA mode: the chain up to a trusted CA, the dates, and
// the name the connection uses.
bool caVouches(const std::vector<QByteArray>& chain, const QString& host,
               const std::shared_ptr<X509_STORE>& trusted) {
    if (chain.empty() || !trusted)
        return false;
    const auto leaf = parse(chain.front());
    if (!leaf)
        return false;
    std::vector<std::unique_ptr<X509, X509Free>> others;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; i < chain.size(); ++i) {
        others.push_back(parse(chain[i]));
        if (others.back())
            sk_X509_push(untrusted, others.back().get());
    }
    std::unique_ptr<X509_STORE_CTX, X509Free> ctx(X509_STORE_CTX_new());
    bool ok = X509_STORE_CTX_init(ctx.get(), trusted.get(), leaf.get(), untrusted) == 1 &&
              X509_verify_cert(ctx.get()) == 1;
    sk_X509_free(untrusted);
    if (!ok)
        return false;
    const QByteArray name = host.toUtf8();
    return X509_check_ip_asc(leaf.get(), name.constData(), 0) == 1 ||
           X509_check_host(leaf.get(), name.constData(), name.size(), 0, nullptr) == 1;
}

// freetds.conf reads a value up to ";" or "#" and folds blanks; a value is written only
// when it survives that unchanged.
QString confValue(const QString& value, const QString& what) {
    static const QRegularExpression safe(u"^[A-Za-z0-9._:$@\\-]{1,200}$"_s);
    if (!safe.match(value).hasMatch())
        throw ConnectRefused(reasons::ConfValue.arg(what, value));
    return value;
}

// The server as the operator names it: a named instance by its name, whatever port its
// browser reports (which anyone on the network can forge, and which changes with dynamic
// ports); a default instance or an explicit port by its port.
QString recordKey(const QString& host, quint16 port, const QString& instance) {
    return port ? host + u',' + QString::number(port) : host + u'\\' + instance;
}

// The port the connection names itself: 0 for a named instance without one.
quint16 namedPort(const ServerParts& server) {
    const quint16 port = server.port.isEmpty() ? 0 : static_cast<quint16>(server.port.toUInt());
    return port == 0 && server.instance.isEmpty() ? 1433 : port;
}

// What is known of the server under its key. A named instance's certificate recorded under
// the port it was met at (before instances were recorded by name) counts when the instance
// is met at that port again; no record allows a login without encryption that way.
std::optional<KnownServer> findRecord(const ServerCertificates& known, const QString& key,
                                      const QString& host, quint16 namedPort, quint16 reached,
                                      bool* fromPort) {
    *fromPort = false;
    if (std::optional<KnownServer> recorded = known.find(key))
        return recorded;
    if (namedPort != 0 || reached == 0)
        return std::nullopt;
    std::optional<KnownServer> byPort = known.find(recordKey(host, reached, QString()));
    if (!byPort || byPort->trust == KnownServer::Trust::Unencrypted)
        return std::nullopt;
    *fromPort = true;
    return byPort;
}

void requireCa(TrustPlan& plan, const QString& file) {
    plan.section.push_back({u"encryption"_s, u"require"_s});
    plan.section.push_back({u"ca file"_s, file.isEmpty() ? u"system"_s : file});
    plan.section.push_back({u"check certificate hostname"_s, u"yes"_s});
}

void requirePin(TrustPlan& plan, const ServerCertificate& certificate) {
    plan.pinnedPem = certificate.pem();
    plan.section.push_back({u"encryption"_s, u"require"_s});
    // "ca file" itself is added with the file's path when the section is written.
    plan.section.push_back({u"check certificate hostname"_s, u"no"_s});
}

} // namespace

TrustPlan ServerTrust::plan(const ServerParts& server, const TrustSettings& settings,
                            bool passwordTravels, std::chrono::milliseconds limit) {
    TrustPlan plan;
    const QString host = confValue(server.host, reasons::ServerNameValue);
    plan.section.push_back({u"host"_s, host});
    const quint16 named = namedPort(server);
    const QString key = recordKey(host, named, server.instance);
    plan.outcome.server = key;

    if (settings.strict) {
        if (named)
            plan.section.push_back({u"port"_s, QString::number(named)});
        else
            plan.section.push_back(
                {u"instance"_s, confValue(server.instance, reasons::InstanceNameValue)});
        requireCa(plan, settings.caFile);
        plan.outcome.kind = TrustOutcome::Kind::CaVerified;
        return plan;
    }

    // The CAs are read while the probe waits on the network (the first time, they take
    // longer than the probe).
    std::future<std::shared_ptr<X509_STORE>> trusted =
        std::async(std::launch::async, [file = settings.caFile] { return trustedStore(file); });
    const TlsProbeResult probe = probeTls(host, named, server.instance, limit);
    // A named instance is reached where its browser said it is: the driver is not left to
    // ask the browser again (it could be told another port than the one judged here).
    const quint16 port = probe.port ? probe.port : named;
    if (port)
        plan.section.push_back({u"port"_s, QString::number(port)});
    else
        plan.section.push_back(
            {u"instance"_s, confValue(server.instance, reasons::InstanceNameValue)});
    ServerCertificates& known = storeOf(settings);
    bool fromPort = false;
    const std::optional<KnownServer> recorded =
        findRecord(known, key, host, named, probe.port, &fromPort);
    const std::optional<ServerCertificate> recordedCertificate =
        recorded && recorded->trust != KnownServer::Trust::Unencrypted
            ? std::optional<ServerCertificate>(recorded->certificate)
            : std::nullopt;
    using Unencrypted = TrustSettings::Unencrypted;
    const bool unencryptedAnswered = settings.unencrypted == Unencrypted::Remembered && recorded &&
                                     recorded->trust == KnownServer::Trust::Unencrypted;
    const bool unencryptedAllowed =
        !passwordTravels || settings.unencrypted == Unencrypted::Allowed || unencryptedAnswered;

    switch (probe.outcome) {
    case TlsProbeResult::Outcome::Unreachable:
        // The driver tries itself and is held to what is known; without a record only a
        // CA can vouch for the server.
        plan.outcome.kind = TrustOutcome::Kind::Unprobed;
        if (recorded && recorded->trust == KnownServer::Trust::Pinned)
            requirePin(plan, recorded->certificate);
        else if (recorded && recorded->trust == KnownServer::Trust::Unencrypted &&
                 unencryptedAllowed)
            plan.section.push_back({u"encryption"_s, u"request"_s});
        else
            requireCa(plan, settings.caFile);
        return plan;
    case TlsProbeResult::Outcome::NoEncryption:
        if (recordedCertificate)
            throw CertificateRefused(CertificateRefused::Why::Downgrade, key, recordedCertificate,
                                     std::nullopt);
        // Nothing carrying the password leaves unless the operator allowed it for this
        // server: TDS only scrambles it, reversibly.
        if (!unencryptedAllowed)
            throw CertificateRefused(CertificateRefused::Why::Unencrypted, key, std::nullopt,
                                     std::nullopt);
        plan.outcome.kind = TrustOutcome::Kind::NoTls;
        // The driver's default: encrypted if the server offers it after all.
        plan.section.push_back({u"encryption"_s, u"request"_s});
        return plan;
    case TlsProbeResult::Outcome::Tls:
        break;
    }

    const std::optional<ServerCertificate> presented =
        ServerCertificate::fromDer(probe.chain.front());
    if (!presented)
        throw CertificateRefused(CertificateRefused::Why::Untrusted, key, recordedCertificate,
                                 std::nullopt);
    plan.outcome.certificate = presented;
    if (caVouches(probe.chain, host, trusted.get())) {
        // A renewed certificate from a trusted CA needs no new acceptance.
        known.record(key, {KnownServer::Trust::CaVerified, *presented});
        plan.outcome.kind = TrustOutcome::Kind::CaVerified;
        requireCa(plan, settings.caFile);
        return plan;
    }
    if (recordedCertificate && recordedCertificate->fingerprint != presented->fingerprint)
        throw CertificateRefused(CertificateRefused::Why::ChangedCertificate, key,
                                 recordedCertificate, presented);
    if (recorded && recorded->trust == KnownServer::Trust::CaVerified)
        throw CertificateRefused(CertificateRefused::Why::Untrusted, key, recordedCertificate,
                                 presented);
    // A server allowed without encryption that now has TLS: its certificate is met for the
    // first time, and held to from now on.
    plan.outcome.kind =
        recordedCertificate ? TrustOutcome::Kind::Pinned : TrustOutcome::Kind::FirstUse;
    if (!recordedCertificate || fromPort)
        known.record(key, {KnownServer::Trust::Pinned, *presented});
    requirePin(plan, *presented);
    return plan;
}

std::optional<TrustPlan> ServerTrust::pinnedPlan(const ServerParts& server,
                                                 const TrustSettings& settings) {
    // A named instance without a port is asked: its browser's answer is judged before the
    // driver goes where it points.
    const quint16 named = namedPort(server);
    if (settings.strict || named == 0)
        return std::nullopt;
    TrustPlan plan;
    const QString host = confValue(server.host, reasons::ServerNameValue);
    const QString key = recordKey(host, named, server.instance);
    const std::optional<KnownServer> recorded = storeOf(settings).find(key);
    if (!recorded || recorded->trust != KnownServer::Trust::Pinned)
        return std::nullopt;
    plan.section.push_back({u"host"_s, host});
    plan.section.push_back({u"port"_s, QString::number(named)});
    plan.outcome.server = key;
    plan.outcome.kind = TrustOutcome::Kind::Pinned;
    plan.outcome.certificate = recorded->certificate;
    requirePin(plan, recorded->certificate);
    return plan;
}

void ServerTrust::allowUnencrypted(const QString& key, const TrustSettings& settings) {
    storeOf(settings).record(key, {KnownServer::Trust::Unencrypted, {}});
}

void ServerTrust::acceptCertificate(const QString& serverName, const QString& fingerprint,
                                    const TrustSettings& settings, std::chrono::milliseconds limit,
                                    std::optional<ServerCertificate>* presentedNow) {
    const ServerParts server = splitServer(serverName);
    const quint16 named = namedPort(server);
    const TlsProbeResult probe = probeTls(server.host, named, server.instance, limit);
    if (probe.outcome != TlsProbeResult::Outcome::Tls)
        throw DbError(reasons::NoCertificateNow.arg(serverName));
    const auto presented = ServerCertificate::fromDer(probe.chain.front());
    if (presentedNow)
        *presentedNow = presented;
    if (!presented || presented->fingerprint.compare(fingerprint, Qt::CaseInsensitive) != 0)
        throw DbError(reasons::CertificateGone.arg(serverName, fingerprint));
    storeOf(settings).record(recordKey(server.host, named, server.instance),
                             {KnownServer::Trust::Pinned, *presented});
}

} // namespace serveraccess
