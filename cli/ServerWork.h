#pragma once

#include "cli/Reporter.h"
#include "cli/Targets.h"
#include "operations/RepairHistory.h"
#include "operations/SpareConnection.h"
#include "repair/CheckStatement.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DatabaseList.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace serveraccess {
class Connection;
}
namespace operations {
class ProgressMonitor;
}

namespace cli {

enum class Command { Check, Repair, Restore, List, Status };

// Everything done on one server, on the caller's thread: the login, the database list,
// then the command on each chosen database, one after another.
class ServerWork {
  public:
    ~ServerWork();
    ServerWork(ServerTarget target, QString password, serveraccess::TrustSettings trust,
               Command command, repair::CheckOptions checkOptions,
               const DatabaseSelection& selection, Reporter& reporter);

    void run();

  private:
    bool connect();
    // The login, on a thread of its own: a signal gives it up at once.
    bool login(QString* failure);
    // A named instance the server's browser answers for without it: said at once instead
    // of after the login's time limit.
    bool instanceUnknown();
    void status(const QStringList& names);
    void check(const QString& database);
    void repairOne(const QString& database);
    void restore(const QString& database);
    // Who the history's records name: this server, its authentication and login.
    operations::RepairHistory::Context who() const;
    // A check's or restore's result, with its record in the history's format.
    void addResult(DatabaseResult result, const repair::RepairReport& report,
                   const QString& command, const QString& outcome);
    // A result of nothing but its words; an empty database names the server itself.
    void addPlainResult(const QString& database, ExitCode code, const QString& status,
                        const QString& outcome, const QString& detail);
    // Reads the server's progress of a check on a connection of its own, made once per
    // server when it is first asked for; its readings name this database from now on.
    operations::ProgressMonitor* monitor(const QString& database);

    ServerTarget target_;
    serveraccess::ConnectRequest request_;
    Command command_;
    repair::CheckOptions checkOptions_;
    const DatabaseSelection& selection_;
    Reporter& reporter_;
    std::unique_ptr<serveraccess::Connection> connection_;
    std::mutex watchedMutex_;
    QString watched_;
    std::unique_ptr<operations::ProgressMonitor> monitor_;
    // The repairs' progress connection, kept from one database's run to the next.
    std::shared_ptr<operations::SpareConnection> spare_ =
        std::make_shared<operations::SpareConnection>();
};

// The server's words of a failed statement, quoted after its error number.
QString serverWords(int nativeError, const QString& text);
// A reason from the driver or the server quoted after the tool's own; the tool's own
// reasons (already in Chinese) as they are.
QString quotedReason(const QString& what, const QString& text);

} // namespace cli
