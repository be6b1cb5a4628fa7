#include "repair/RepairVerdict.h"

namespace repair {

namespace {

// ALTER DATABASE ... SET SINGLE_USER WITH NO_WAIT (and sp_dboption) while others are inside.
constexpr int OthersUsingDatabase = 5070;

bool isCheck(RepairStep step) {
    return step == RepairStep::CheckDatabase || step == RepairStep::CheckTables;
}

// The first error the server raised for the statement; 0 when none came (a lost link).
int errorNumber(const StatementRecord& s) {
    if (s.error && s.error->nativeError != 0)
        return s.error->nativeError;
    for (const serveraccess::OdbcDiagnostic& m : s.messages)
        if (serveraccess::isError(m) && m.nativeError != 0)
            return m.nativeError;
    return 0;
}

} // namespace

RepairVerdict repairVerdict(const RepairReport& report) {
    RepairVerdict v;
    for (const StatementRecord& s : report.statements) {
        if (s.purpose == StatementRecord::Purpose::Run && s.dbcc) {
            v.found += s.dbcc->found;
            v.fixed += s.dbcc->fixed;
        }
    }
    switch (report.outcome) {
    case RepairOutcome::Repaired:
        v.kind = v.found == 0 ? RepairVerdict::Kind::Healthy : RepairVerdict::Kind::Mended;
        return v;
    case RepairOutcome::Cancelled:
        v.kind = RepairVerdict::Kind::Cancelled;
        return v;
    case RepairOutcome::Failed:
        break;
    }
    // Single-user already, another session's: the run stopped before its own switch.
    if (report.heldElsewhere) {
        v.kind = RepairVerdict::Kind::Busy;
        return v;
    }
    const StatementRecord* failed = report.failedStatement();
    if (!failed) {
        v.kind = RepairVerdict::Kind::Failed;
        return v;
    }
    v.reason = errorNumber(*failed);
    v.linkLost = failed->result == StatementRecord::Result::LinkLost ||
                 failed->result == StatementRecord::Result::NotConnected;
    if (failed->step == RepairStep::SingleUser && !v.linkLost && v.reason == OthersUsingDatabase) {
        v.kind = RepairVerdict::Kind::Busy;
        return v;
    }
    // Only the server's own count of errors left, or its advice on the repair level, says
    // the data is damaged; any other error (single-user mode taken, permissions, a lost
    // link) says only that the check could not be made.
    if (isCheck(failed->step) && failed->dbcc && !v.linkLost &&
        (failed->dbcc->found > failed->dbcc->fixed || failed->dbcc->repairLevelTooLow ||
         failed->dbcc->countsUnreadable)) {
        v.kind = RepairVerdict::Kind::DamageLeft;
        return v;
    }
    v.kind = failed->step == RepairStep::MultiUser ? RepairVerdict::Kind::Failed
                                                   : RepairVerdict::Kind::CouldNotCheck;
    return v;
}

} // namespace repair
