#include "standin/engine/DbccCheck.h"

#include "standin/base/DateTime.h"
#include "standin/base/Text.h"
#include "standin/engine/DbccSystemObjects.h"
#include "standin/engine/Messages.h"

#include <cstdlib>

namespace standin {

DbccCheck::DbccCheck(ServerState& state, Session& session, msg::Raise raise, Sleeper sleep)
    : state_(state), session_(session), raise_(std::move(raise)), sleep_(std::move(sleep)) {}

bool DbccCheck::takeTime(const CheckOutcome& plan, bool table) {
    // A real server reports no progress while it checks allocation, then the share of the
    // work done while it checks the tables (docs/stand-in-facts.md, "Requests").
    const int total = plan.durationMs;
    const int64_t start = steadyMilliseconds();
    for (;;) {
        const int elapsed = static_cast<int>(steadyMilliseconds() - start);
        if (elapsed >= total)
            return true;
        const bool allocation = !table && elapsed * 10 < total;
        state_.updateRequest(session_, allocation ? "DBCC ALLOC CHECK" : "DBCC TABLE CHECK",
                             allocation ? 0.0f : 100.0f * elapsed / total, plan.dbid);
        if (!sleep_(std::min(100, total - elapsed)))
            return false;
    }
}

namespace {

// While it runs, the check uses its database, wherever the session is.
class UsingDatabase {
  public:
    UsingDatabase(ServerState& state, const Session& session, std::string database)
        : state_(state), session_(session), database_(std::move(database)) {
        state_.beginUse(session_, database_);
    }
    ~UsingDatabase() { state_.endUse(session_, database_); }
    UsingDatabase(const UsingDatabase&) = delete;
    UsingDatabase& operator=(const UsingDatabase&) = delete;

  private:
    ServerState& state_;
    const Session& session_;
    std::string database_;
};

} // namespace

bool DbccCheck::checkDatabase(const std::string& db, RepairLevel repair, bool noIndex,
                              const DbccStatement& s) {
    // First whether it can run and for how long; the check itself comes at the end, so that an
    // attention meanwhile leaves the database as it was.
    const CheckOutcome plan = state_.checkDatabase(session_, db, repair, noIndex, false);
    switch (plan.status) {
    case CheckOutcome::Missing:
        raise_(msg::dbccNoDatabase(db));
        return true;
    case CheckOutcome::Unavailable:
        raise_(*msg::databaseUnavailable(plan.state, plan.database));
        return true;
    case CheckOutcome::NotSingleUser:
        raise_(msg::repairNeedsSingleUser());
        return true;
    case CheckOutcome::Busy:
        raise_(msg::singleUserInUse(plan.database));
        return true;
    case CheckOutcome::Ok:
        break;
    }
    const UsingDatabase using_(state_, session_, plan.database);
    const int total = plan.durationMs;
    const int64_t start = steadyMilliseconds();
    auto waitUntil = [&](int64_t dueMs, bool allocation) {
        for (;;) {
            const int64_t elapsed = steadyMilliseconds() - start;
            if (elapsed >= dueMs)
                return true;
            state_.updateRequest(session_, allocation ? "DBCC ALLOC CHECK" : "DBCC TABLE CHECK",
                                 allocation ? 0.0f : 100.0f * elapsed / total, plan.dbid);
            if (!sleep_(static_cast<int>(std::min<int64_t>(100, dueMs - elapsed))))
                return false;
        }
    };
    // A real server reports no progress while it checks allocation, then the share of the
    // work done while it checks the tables (docs/stand-in-facts.md, "Requests").
    state_.updateRequest(session_, "DBCC ALLOC CHECK", 0, plan.dbid);
    if (!waitUntil(total / 10, true))
        return false;
    const CheckOutcome preview = state_.previewCheck(plan.database, repair, noIndex);
    const size_t tables = preview.objects.size();
    auto tableDone = [&](size_t index) {
        return waitUntil(total / 10 + (total - total / 10) * static_cast<int64_t>(index + 1) /
                                          static_cast<int64_t>(tables),
                         false);
    };
    if (!report(preview, false, repair, s, s.noInfoMessages, tableDone))
        return false;
    if (!waitUntil(total, false))
        return false;
    // The state may have moved on meanwhile (another session's repair); what the report said
    // is what this check found.
    state_.checkDatabase(session_, plan.database, repair, noIndex);
    return true;
}

bool DbccCheck::run(const DbccStatement& s) {
    RepairLevel repair = RepairLevel::None;
    if (s.option == DbccOption::RepairRebuild)
        repair = RepairLevel::Rebuild;
    else if (s.option == DbccOption::RepairFast)
        repair = RepairLevel::Fast;
    else if (s.option == DbccOption::RepairAllowDataLoss)
        repair = RepairLevel::AllowDataLoss;
    const bool noIndex = s.option == DbccOption::NoIndex;
    // MAXDOP came with SQL Server 2014 SP2 (12.0.5000) and 2016; before, DBCC refuses the
    // option as it refuses any it does not know (docs/stand-in-facts.md, "DBCC options").
    const ProductVersion& version = state_.server().version;
    if (s.maxdop && (version.major() < 12 || (version.major() == 12 && version.build() < 5000))) {
        raise_(msg::dbccIncorrect());
        return true;
    }

    if (s.command == DbccCommand::CheckDb) {
        std::string db;
        if (!s.target) {
            db = state_.currentDatabase(session_);
        } else if (s.target->kind == SqlToken::Number) {
            const int id = std::atoi(s.target->text.c_str());
            if (id == 0) {
                db = state_.currentDatabase(session_);
            } else if (auto name = state_.nameOfDbid(id)) {
                db = *name;
            } else {
                raise_(msg::dbccNoDatabaseId(id));
                return true;
            }
        } else {
            db = s.target->text;
        }
        return checkDatabase(db, repair, noIndex, s);
    }
    if (s.command == DbccCommand::CheckTable) {
        // The table name may itself be a quoted multi-part name inside the string.
        std::vector<std::string> parts;
        if (s.target->kind == SqlToken::String || s.target->kind == SqlToken::NString) {
            LexResult lx = lexSql(s.target->text);
            bool ok = !lx.unclosedQuote && !lx.unclosedComment;
            bool expectName = true;
            for (const SqlToken& t : lx.tokens) {
                if (t.kind == SqlToken::End)
                    break;
                if (expectName && t.isName()) {
                    parts.push_back(t.text);
                    expectName = false;
                } else if (t.isSymbol('.')) {
                    if (expectName)
                        parts.emplace_back();
                    expectName = true;
                } else {
                    ok = false;
                }
            }
            if (!ok || expectName)
                parts.clear();
        } else if (s.target->isName()) {
            parts.push_back(s.target->text);
        }
        const std::string shown = s.target->text;
        std::string schema, table;
        bool resolvable = !parts.empty() && parts.size() <= 3;
        if (resolvable) {
            table = parts.back();
            if (parts.size() >= 2)
                schema = parts[parts.size() - 2];
            if (parts.size() == 3 && !state_.sameName(parts[0], state_.currentDatabase(session_)))
                resolvable = false;
        }
        CheckOutcome c;
        if (resolvable) {
            c = state_.checkTable(session_, schema, table, repair, noIndex, false);
            if (c.status == CheckOutcome::Ok) {
                state_.updateRequest(session_, "DBCC TABLE CHECK", 0, c.dbid);
                if (!takeTime(c, true))
                    return false;
                c = state_.checkTable(session_, schema, table, repair, noIndex);
            }
        }
        if (!resolvable || c.status == CheckOutcome::Missing) {
            raise_(msg::dbccNoTable(shown));
        } else if (c.status == CheckOutcome::NotSingleUser) {
            raise_(msg::repairNeedsSingleUser());
        } else {
            report(c, true, repair, s, s.noInfoMessages);
        }
        return true;
    }
    raise_(msg::dbccIncorrect());
    return true;
}

bool DbccCheck::report(const CheckOutcome& c, bool table, RepairLevel repair,
                       const DbccStatement& s, bool noInfo,
                       const std::function<bool(size_t)>& afterTable) {
    const int major = state_.server().major();
    const std::string command = table ? "CHECKTABLE" : "CHECKDB";
    // Informational lines go unless WITH NO_INFOMSGS; what concerns damage always shows.
    auto info = [&](ServerMessage m) {
        if (!noInfo)
            raise_(std::move(m));
    };
    int remaining = 0, fixed = 0;
    bool unrepairableLeft = false;

    // Each error keeps its own number and severity; a repair adds its note on a line of its own.
    auto objectErrors = [&](const ObjectCheck& o) {
        const std::string suffix = o.repaired                    ? msg::repairedSuffix
                                   : repair != RepairLevel::None ? msg::bypassedSuffix
                                                                 : "";
        const std::string page = "(1:" + std::to_string(153 + o.objectId % 97) + ")";
        int errors = 0;
        if (o.damage == Damage::Repairable) {
            errors = 1;
            if (o.repaired)
                raise_(msg::indexRebuilt(false, o.schema, o.name, c.database));
            raise_(msg::missingIndexRow(o.name, o.objectId, suffix));
            // The data row's own line comes with it; the pair is one error.
            raise_(msg::dataRowWithoutIndexRow(o.objectId));
        } else if (o.damage == Damage::Unrepairable) {
            errors = 2;
            if (o.repaired)
                raise_(msg::indexRebuilt(true, o.schema, o.name, c.database));
            raise_(msg::pageNotProcessed(major, o.objectId, page, suffix));
            raise_(msg::pageTestFailed(major, o.objectId, page, suffix));
            if (!o.repaired)
                unrepairableLeft = true;
        }
        return errors;
    };

    auto objectSection = [&](const ObjectCheck& o, bool userTable) {
        const std::string qualified = major >= 9 ? o.schema + "." + o.name : o.name;
        info(msg::dbccResultsFor(qualified));
        const int errors = objectErrors(o);
        if (userTable)
            info(msg::dbccRows(o.rows, o.rows / 40 + 1, qualified));
        if (errors > 0) {
            raise_(msg::tableErrorsFound(command, errors, o.name, o.objectId));
            if (o.repaired) {
                raise_(msg::tableErrorsFixed(command, errors, o.name, o.objectId));
                fixed += errors;
            } else {
                remaining += errors;
            }
        }
    };

    if (!table) {
        info(msg::dbccResultsFor(c.database));
        for (ServerMessage& line : serviceBrokerChecks(major))
            info(std::move(line));
        // Only a check that found damage says that none of it lay outside the objects.
        bool damaged = c.databaseLevel.has_value();
        for (const ObjectCheck& o : c.objects)
            damaged = damaged || o.damage != Damage::None;
        if (major >= 9 && damaged)
            info(msg::errorsNotTiedToObjects());
        if (c.databaseLevel)
            objectSection(*c.databaseLevel, false);
        for (const SystemBaseTable& t : systemBaseTables(major)) {
            if (c.databaseLevel && "sys." + c.databaseLevel->name == t.name)
                continue;
            info(msg::dbccResultsFor(t.name));
            info(msg::dbccRows(t.rows, t.pages, t.name));
        }
    }
    for (size_t i = 0; i < c.objects.size(); ++i) {
        objectSection(c.objects[i], true);
        if (afterTable && !afterTable(i))
            return false;
    }

    if (!table) {
        if (remaining + fixed > 0)
            raise_(msg::databaseErrorsFound(remaining + fixed, c.database));
        else
            info(msg::databaseErrorsFound(0, c.database));
        if (fixed > 0)
            raise_(msg::databaseErrorsFixed(fixed, c.database));
    }
    if (remaining > 0) {
        const std::string level = unrepairableLeft ? "repair_allow_data_loss" : "repair_rebuild";
        std::string target =
            table ? c.database + "." + c.objects[0].schema + "." + c.objects[0].name : c.database;
        if (s.option == DbccOption::IndexId)
            target += ", " + s.indexId;
        else if (s.option != DbccOption::None && s.option != DbccOption::NoIndex)
            target += ", " + foldCase(dbccOptionKeyword(s.option));
        raise_(msg::minimumRepairLevel(level, command, target));
    }
    info(msg::dbccCompleted());
    return true;
}

} // namespace standin
