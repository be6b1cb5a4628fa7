#pragma once

// DBCC CHECKDB and CHECKTABLE: finds the target, takes the time the scenario gives the check
// (showing its phase and progress to sys.dm_exec_requests meanwhile), runs the check (and
// repair) on the shared state, and reports it in the messages the server's version prints.

#include "standin/engine/Messages.h"
#include "standin/sql/SqlParser.h"
#include "standin/state/ServerState.h"

#include <functional>
#include <string>

namespace standin {

class DbccCheck {
  public:
    // Sleeps up to ms milliseconds; false when the client sent an attention meanwhile.
    using Sleeper = std::function<bool(int ms)>;

    DbccCheck(ServerState& state, Session& session, msg::Raise raise, Sleeper sleep);

    // Raises the report or the error; the caller ends the statement. False when an attention
    // ended the check before it was done (nothing was checked or repaired then).
    bool run(const DbccStatement& s);

  private:
    bool takeTime(const CheckOutcome& plan, bool table);
    // CHECKDB's time: the allocation checks first, then each user table's share, its report
    // going out as it is made. False when an attention came.
    bool checkDatabase(const std::string& db, RepairLevel repair, bool noIndex,
                       const DbccStatement& s);
    // `afterTable` runs once each user table's lines are out; false from it stops the report.
    bool report(const CheckOutcome& c, bool table, RepairLevel repair, const DbccStatement& s,
                bool noInfo, const std::function<bool(size_t)>& afterTable = {});

    ServerState& state_;
    Session& session_;
    msg::Raise raise_;
    Sleeper sleep_;
};

} // namespace standin
