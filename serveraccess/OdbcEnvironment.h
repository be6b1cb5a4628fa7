#pragma once

#include <QStringList>
#include <sql.h>

namespace serveraccess {

// The process-wide ODBC environment. The application creates exactly one before
// any connection exists and destroys it after the last one is gone.
class OdbcEnvironment {
  public:
    OdbcEnvironment(); // throws DbError when no ODBC driver manager is usable
    ~OdbcEnvironment();
    OdbcEnvironment(const OdbcEnvironment&) = delete;
    OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

    // At start-up, on the main thread before other threads read the environment (the
    // constructor calls it too; later calls do nothing): the settings the driver manager
    // and the driver read from the process environment are set once.
    static void prepareProcess();

    // The live environment; throws DbError asking to verify that the ODBC
    // components are installed when none has been created.
    static SQLHENV handle();
    // The drivers registered with the driver manager, by name.
    static QStringList installedDrivers();

  private:
    static QStringList readInstalledDrivers();

    SQLHENV env_ = SQL_NULL_HENV;
};

} // namespace serveraccess
