#pragma once

#include "cli/Reporter.h"
#include "cli/Targets.h"
#include "repair/CheckStatement.h"
#include "serveraccess/ConnectionSetup.h"

#include <memory>

namespace serveraccess {
class Connection;
}

namespace cli {

enum class Command { Check, Repair, Restore, List };

// Everything done on one server, on the caller's thread: the login, the database list,
// then the command on each chosen database, one after another.
class ServerWork {
  public:
    ServerWork(ServerTarget target, QString password, Command command,
               repair::CheckOptions checkOptions, const DatabaseSelection& selection,
               Reporter& reporter);

    void run();

  private:
    bool connect();
    void check(const QString& database);
    void repairOne(const QString& database);
    void restore(const QString& database);

    ServerTarget target_;
    serveraccess::ConnectRequest request_;
    Command command_;
    repair::CheckOptions checkOptions_;
    const DatabaseSelection& selection_;
    Reporter& reporter_;
    std::unique_ptr<serveraccess::Connection> connection_;
};

} // namespace cli
