#include "standin/engine/AlterDatabase.h"

#include "standin/base/Text.h"

namespace standin {

bool AlterDatabase::run(const AlterDatabaseStatement& s) {
    auto canonical = state_.canonicalName(s.database);
    if (!canonical) {
        raise_(msg::alterNoDatabase(s.database));
        raise_(msg::alterFailed());
        return true;
    }
    if (s.mode != DatabaseAccess::MultiUser && state_.sameName(*canonical, "master")) {
        raise_(msg::optionNotForMaster(std::string(accessKeyword(s.mode))));
        raise_(msg::alterFailed());
        return true;
    }
    int waitedMs = 0;
    int ended = 0; // sessions this statement ended
    for (;;) {
        const bool force = s.termination == AlterDatabaseStatement::RollbackImmediate ||
                           (s.termination == AlterDatabaseStatement::RollbackAfter &&
                            waitedMs >= s.seconds * 1000);
        AccessOutcome r = state_.setAccess(session_, *canonical, s.mode, force);
        ended += r.disconnected;
        if (r.status == AccessOutcome::Ok) {
            if (ended > 0)
                raise_(msg::rollingBack());
            return true;
        }
        // Another session holding the database alone fails the change at once, unless the
        // statement may end that session.
        if (r.status == AccessOutcome::RollingBack) {
            state_.updateRequest(session_, "ALTER DATABASE", 0, 0, "suspended");
            if (!sleep_(100))
                return false;
            continue;
        }
        if (r.status == AccessOutcome::SingleUserTaken &&
            s.termination != AlterDatabaseStatement::RollbackAfter) {
            raise_(msg::singleUserTaken(r.database));
            raise_(msg::alterFailed());
            return true;
        }
        if (s.termination == AlterDatabaseStatement::NoWait) {
            raise_(msg::othersUsingDatabase(r.database));
            raise_(msg::alterFailed());
            return true;
        }
        // Without a termination clause the server waits for the others to leave.
        state_.updateRequest(session_, "ALTER DATABASE", 0, 0, "suspended");
        if (!sleep_(100))
            return false;
        waitedMs += 100;
    }
}

} // namespace standin
