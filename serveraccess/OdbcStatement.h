#pragma once

#include "serveraccess/DriverDiagnostics.h"

#include <QString>
#include <optional>
#include <sql.h>
#include <vector>

namespace serveraccess {

// One statement handle on an open connection handle, freed with the object. Keeps
// every message and error of everything it runs, in arrival order, so that an error in
// any result of a batch is not lost. It knows nothing of Connection: a lost link
// travels in the thrown DbError, and the connection's owner marks itself broken.
class OdbcStatement {
  public:
    OdbcStatement(SQLHDBC connection, const DriverDiagnostics& diagnostics); // throws DbError
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    SQLHSTMT handle() const { return stmt_; }

    // Reads the records a call left, keeping them and the first error; returns how many
    // records it read. A failure the driver gives no error record for is kept as an error
    // of its own, in the messages too. stop, asked now and then, ends a long reading early.
    int note(SQLRETURN rc, const QString& call, const DriverDiagnostics::Stop& stop = {});
    bool linkLost() const { return linkLost_; }
    bool failed() const { return error_.has_value(); }
    const std::optional<OdbcDiagnostic>& error() const { return error_; }
    std::vector<OdbcDiagnostic>& messages() { return messages_; }
    // The session id the driver gave with the first record, if any came.
    std::optional<int> sessionId() const { return sessionId_; }
    // Throws the first error noted, saying whether the link is gone.
    [[noreturn]] void raise();
    void raiseIfFailed() {
        if (failed())
            raise();
    }

  private:
    SQLHDBC dbc_;
    const DriverDiagnostics& diagnostics_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    std::vector<OdbcDiagnostic> messages_;
    std::optional<OdbcDiagnostic> error_;
    bool linkLost_ = false;
    std::optional<int> sessionId_;
};

// True when the driver reports the connection handle's link as dead.
bool connectionDead(SQLHDBC connection);

} // namespace serveraccess
