#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace testsupport {

// A throwaway MIT Kerberos realm for tests: krb5.conf, kdc.conf, the KDC database, keytabs
// and the credential cache in a fresh temporary folder, and krb5kdc serving the realm on
// 127.0.0.1:88. Port 88 is fixed, so run it inside a private network namespace
// (PrivateNetwork.h). The configuration turns every DNS look-up off. The destructor stops
// the KDC and removes the folder.
//
// start() points this process's KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME and
// KRB5RCACHEDIR at the folder, so every Kerberos call of the test (FreeTDS, GSS-API, the
// MIT tools) uses the realm and never the system's /etc/krb5.conf. Call it before other
// threads can read the environment.
//
// The tools come from Debian's krb5-kdc, krb5-admin-server and krb5-user. Passwords are
// random, made here, and only ever written to the tools' standard input.
class KdcFixture {
  public:
    explicit KdcFixture(QString realm = QStringLiteral("VELKARO.TEST"));
    ~KdcFixture();
    KdcFixture(const KdcFixture&) = delete;
    KdcFixture& operator=(const KdcFixture&) = delete;

    // Creates the realm and starts the KDC; false with error() set when a step fails.
    bool start();
    void stopKdc();
    qint64 kdcProcessId() const;

    bool addUser(const QString& name);
    // A service principal ("MSSQLSvc/localhost:1433") with a random key, written to keytab.
    bool addService(const QString& principal, const QString& keytab);

    // A ticket for the user in the credential cache; zero lifetime takes the realm's.
    bool kinit(const QString& user, std::chrono::seconds lifetime = std::chrono::seconds(0));
    // A ticket that has run out by the time this returns (about two seconds).
    bool kinitExpired(const QString& user);
    void destroyCache();

    QString principal(const QString& user) const { return user + u'@' + realm_; }
    const QString& realm() const { return realm_; }
    QString dir() const;
    QString keytab() const; // the folder's service.keytab
    const QString& error() const { return error_; }

    // The service principals FreeTDS asks for with Server=host and this port:
    // MSSQLSvc/host:port, and the resolver's canonical name too when it has a dot.
    static QStringList sqlServerPrincipals(const QString& host, quint16 port);

  private:
    bool run(const QString& tool, const QStringList& args, const QByteArray& input = {});
    bool kadmin(const QString& query, const QByteArray& input = {});
    bool writeConfig();
    bool waitForKdc();

    QString realm_;
    QString error_;
    QHash<QString, QByteArray> passwords_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> kdc_;
};

} // namespace testsupport
