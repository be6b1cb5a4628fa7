/*
 * Runs a disposable Kerberos realm by driving the MIT command-line tools against files in a
 * temporary folder. start() has to come first: it makes the folder, points the environment at it,
 * creates the database and launches the KDC, and the later calls find the realm through that
 * environment. Principals are made with kadmin.local, which works on the database itself, while
 * kinit() asks the KDC over its port. The one-shot tools go through run(), which leaves the
 * failure text in error_. addUser() keeps each password it made so that kinit() can type it again.
 */
#include "testsupport/KdcFixture.h"

#include "testsupport/ExternalTool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace testsupport {

namespace {

// Both configuration files and the probe in waitForKdc() take the port from here; the timeout
// message there spells it out by itself.
constexpr quint16 KdcPort = 88;

// The admin tools live in /usr/sbin, which a CI PATH may lack.
QString mitTool(const QString& name) {
    // The first folder that holds the tool wins. If none does, the bare name is returned and the
    // PATH search decides.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const QString path = QLatin1String(dir) + name;
        if (QFile::exists(path))
            return path;
    }
    return name;
}

// Four 32-bit words are 16 random bytes, written as 32 hex digits. Hex holds no blank or line
// break, so a secret always fills exactly one line of a tool's input.
QByteArray randomSecret() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

} // namespace

KdcFixture::KdcFixture(QString realm) : realm_(std::move(realm)) {}

KdcFixture::~KdcFixture() {
    // Runs before the members are destroyed, so the KDC has been stopped by the time the folder
    // with its database is removed.
    stopKdc();
}

// Empty until start() has made the folder, so paths built on it mean something only after that.
QString KdcFixture::dir() const {
    return dir_ ? dir_->path() : QString();
}

QString KdcFixture::keytab() const {
    return dir() + QStringLiteral("/service.keytab");
}

qint64 KdcFixture::kdcProcessId() const {
    return kdc_ ? kdc_->processId() : 0;
}

bool KdcFixture::run(const QString& tool, const QStringList& args, const QByteArray& input) {
    // The tools echo prompts and principal names, never what was typed at them.
    const ToolRun r = runExternalTool(mitTool(tool), args, input);
    // Success leaves an older message in place, so error() tells something only right after a call
    // that returned false.
    if (!r.ok)
        error_ = r.failure;
    return r.ok;
}

// The whole query travels as one argument after -q, and input answers the prompts it raises.
bool KdcFixture::kadmin(const QString& query, const QByteArray& input) {
    return run(QStringLiteral("kadmin.local"),
               {QStringLiteral("-r"), realm_, QStringLiteral("-q"), query}, input);
}

bool KdcFixture::writeConfig() {
    // Both files are flushed and closed when this method returns, which is before start() launches
    // the first tool that reads them.
    QFile krb5(dir() + QStringLiteral("/krb5.conf"));
    QFile kdc(dir() + QStringLiteral("/kdc.conf"));
    if (!krb5.open(QIODevice::WriteOnly) || !kdc.open(QIODevice::WriteOnly))
        return false;
    // No DNS at all: every name the realm needs is written here. A realm's braces must
    // span lines, or the MIT profile parser rejects the file.
    krb5.write(QStringLiteral("[libdefaults]\n"
                              "    default_realm = %1\n"
                              "    dns_lookup_realm = false\n"
                              "    dns_lookup_kdc = false\n"
                              "    rdns = false\n"
                              "    dns_canonicalize_hostname = false\n"
                              "    qualify_shortname = \"\"\n"
                              "[realms]\n"
                              "    %1 = {\n"
                              "        kdc = 127.0.0.1:%2\n"
                              "    }\n"
                              "[domain_realm]\n"
                              "    localhost = %1\n")
                   .arg(realm_)
                   .arg(KdcPort)
                   .toUtf8());
    // Each arg() fills every occurrence of the lowest marker left: %1 is the realm, %2 the port
    // and %3 the folder.
    kdc.write(QStringLiteral("[kdcdefaults]\n"
                             "    kdc_listen = 127.0.0.1:%2\n"
                             "    kdc_tcp_listen = 127.0.0.1:%2\n"
                             "[realms]\n"
                             "    %1 = {\n"
                             "        database_name = %3/principal\n"
                             "        key_stash_file = %3/stash\n"
                             "        max_life = 10h\n"
                             "    }\n"
                             "[logging]\n"
                             "    kdc = FILE:%3/kdc.log\n"
                             "    default = FILE:%3/krb5lib.log\n")
                  .arg(realm_)
                  .arg(KdcPort)
                  .arg(dir())
                  .toUtf8());
    return krb5.error() == QFile::NoError && kdc.error() == QFile::NoError;
}

bool KdcFixture::start() {
    // kadmin.local splits its query at blanks, and the default template may hold some.
    dir_ =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velkaro-krb-XXXXXX"));
    if (!dir_->isValid() || !writeConfig()) {
        error_ = QStringLiteral("cannot write the realm's configuration into a temporary folder");
        return false;
    }
    // Child processes inherit the environment as it is when they start, so these must be set
    // before the first tool runs.
    qputenv("KRB5_CONFIG", (dir() + QStringLiteral("/krb5.conf")).toUtf8());
    qputenv("KRB5_KDC_PROFILE", (dir() + QStringLiteral("/kdc.conf")).toUtf8());
    qputenv("KRB5CCNAME", (QStringLiteral("FILE:") + dir() + QStringLiteral("/ccache")).toUtf8());
    // An acceptor using krb5's default replay cache would otherwise write under /var/tmp.
    qputenv("KRB5RCACHEDIR", dir().toUtf8());

    // The create command asks for the master password twice, hence the two lines. Its -s option
    // writes the stash file, from which krb5kdc reads the key without a prompt.
    const QByteArray master = randomSecret();
    if (!run(QStringLiteral("kdb5_util"),
             {QStringLiteral("create"), QStringLiteral("-s"), QStringLiteral("-r"), realm_},
             master + '\n' + master + '\n'))
        return false;
    kdc_ = std::make_unique<QProcess>();
    kdc_->setProcessChannelMode(QProcess::MergedChannels);
    // Should the test die without its destructors, the KDC goes with it.
    kdc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // With -n the KDC stays in the foreground, so the process id and the signals sent through kdc_
    // belong to the server itself.
    kdc_->start(mitTool(QStringLiteral("krb5kdc")),
                {QStringLiteral("-n"), QStringLiteral("-r"), realm_});
    if (!kdc_->waitForStarted(10000)) {
        error_ = QStringLiteral("krb5kdc could not be started: ") + kdc_->errorString();
        return false;
    }
    return waitForKdc();
}

// A started process has not necessarily bound its port yet, so this tries to connect until it
// succeeds. At most 100 ms of connecting and 50 ms of sleep in 100 rounds give the 15 s limit.
bool KdcFixture::waitForKdc() {
    for (int i = 0; i < 100; ++i) {
        if (kdc_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("krb5kdc exited: ") + QString::fromUtf8(kdc_->readAll());
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), KdcPort);
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("krb5kdc did not listen on 127.0.0.1:88 within 15 s");
    return false;
}

void KdcFixture::stopKdc() {
    // Makes a repeated call harmless, as when a test stops the KDC and the destructor does so
    // again.
    if (!kdc_ || kdc_->state() == QProcess::NotRunning)
        return;
    kdc_->terminate();
    if (!kdc_->waitForFinished(5000)) {
        kdc_->kill();
        kdc_->waitForFinished(5000);
    }
}

bool KdcFixture::addUser(const QString& name) {
    const QByteArray password = randomSecret();
    if (!kadmin(QStringLiteral("addprinc ") + name, password + '\n' + password + '\n'))
        return false;
    // Stored only once the principal exists, so a failed addUser() leaves no password behind.
    passwords_.insert(name, password);
    return true;
}

// The second command runs only if the first succeeded. ktadd adds to a keytab that already exists,
// so several services can share one file. Blanks in either argument would split the query.
bool KdcFixture::addService(const QString& principal, const QString& keytab) {
    // -norandkey exports the key as it is: ktadd alone would give it a new one.
    return kadmin(QStringLiteral("addprinc -randkey ") + principal) &&
           kadmin(QStringLiteral("ktadd -norandkey -k %1 %2").arg(keytab, principal));
}

bool KdcFixture::kinit(const QString& user, std::chrono::seconds lifetime) {
    QStringList args;
    // One second becomes "-l 1s"; with zero the option is left out.
    if (lifetime.count() > 0)
        args << QStringLiteral("-l") << QString::number(lifetime.count()) + u's';
    args << principal(user);
    return run(QStringLiteral("kinit"), args, passwords_.value(user) + '\n');
}

bool KdcFixture::kinitExpired(const QString& user) {
    if (!kinit(user, std::chrono::seconds(1)))
        return false;
    // Kerberos times have whole seconds: two of them are past the end for sure.
    QThread::msleep(2100);
    return true;
}

void KdcFixture::destroyCache() {
    // The result is ignored, so a cache that does not exist is no error.
    QFile::remove(dir() + QStringLiteral("/ccache")); // what kdestroy does to a FILE: cache
}

QStringList KdcFixture::sqlServerPrincipals(const QString& host, quint16 port) {
    const QString suffix = u':' + QString::number(port);
    QStringList names{QStringLiteral("MSSQLSvc/") + host + suffix};
    // A name with a dot is taken as complete and is not looked up.
    if (host.contains(u'.'))
        return names;
    // The same look-up as FreeTDS's; for localhost the hosts file answers it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME;
    addrinfo* found = nullptr;
    // A failed look-up just leaves the one name, and there is no list to free then. The canonical
    // name is set in the first entry only, so the rest need not be walked. As host has no dot
    // here, a canonical name with one cannot repeat the first principal.
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) == 0) {
        if (found->ai_canonname && std::strchr(found->ai_canonname, '.'))
            names << QStringLiteral("MSSQLSvc/") + QString::fromUtf8(found->ai_canonname) + suffix;
        ::freeaddrinfo(found);
    }
    return names;
}

} // namespace testsupport
