#pragma once

#include "repair/RepairReport.h"

#include <QString>
#include <chrono>
#include <functional>

namespace serveraccess {
class Connection;
}

namespace operations {

// What asking a database back to multi-user mode came to.
struct RestoreResult {
    enum class Outcome {
        CheckFailed, // the state could not be read; failure says why
        NoSuchDatabase,
        MultiUserAlready, // nothing sent
        Restored,         // it was single-user; the multi-user statement went through
        RestoreFailed     // it was single-user and stays so; failure says why
    } outcome = Outcome::CheckFailed;
    QString failure;
    QString query;     // the state query as sent
    QString statement; // the multi-user statement, when one was sent
    int tries = 0;     // of that statement (again while another session held it)
    // The state query and the last try of the statement, as sent.
    std::vector<repair::StatementRecord> statements;
};

// Reads whether the database is single-user and, only when it is, sends the server
// version's multi-user statement, again while another session still holds the database
// (a session cut off in the middle is rolled back first: 5064, 924), up to the limit. The
// window's start-up check and the command line's restore both come here. Never throws.
RestoreResult restoreMultiUser(serveraccess::Connection& connection, const QString& database,
                               std::chrono::milliseconds waitLimit,
                               const std::function<void()>& waiting = {});

} // namespace operations
