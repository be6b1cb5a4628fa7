#pragma once

// A thin client over the real unixODBC + FreeTDS driver, wide API throughout, that keeps
// everything a statement returned: rows of every result set and every diagnostic record.

#include <QString>
#include <QStringList>
#include <QVector>

#include <mutex>
#include <sql.h>

namespace testsupport {

struct OdbcDiagnostic {
    QString state;
    int native = 0;
    QString text;
};

struct OdbcResult {
    bool ok = false; // no call returned SQL_ERROR
    QVector<QStringList> rows;
    QStringList columns;
    QVector<OdbcDiagnostic> diagnostics;
    bool hasNative(int n) const;
    QString texts() const;
};

class OdbcSession {
  public:
    OdbcSession();
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    static QString connectionString(quint16 port, const QString& user, const QString& password,
                                    const QString& database = {});

    OdbcResult connect(const QString& connectionString);
    OdbcResult exec(const QString& sql);
    // From another thread: SQLCancel on the statement exec() is running (the driver sends an
    // attention); false when none runs.
    bool cancel();

  private:
    void collect(SQLSMALLINT type, SQLHANDLE h, OdbcResult& r);

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    std::mutex runningMutex_; // the handle is not freed while cancel() uses it
    SQLHSTMT running_ = SQL_NULL_HSTMT;
};

} // namespace testsupport
