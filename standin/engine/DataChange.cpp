#include "standin/engine/DataChange.h"

#include "standin/base/Text.h"
#include "standin/engine/SpMsforeachtable.h"

#include <cstdlib>

namespace standin {

namespace {

std::string spelled(const ServerState& state, const std::string& database) {
    return state.canonicalName(database).value_or(database);
}

} // namespace

std::optional<std::string> changedDatabase(const Statement& s, const ServerState& state,
                                           const std::string& current, const CodePage* codePage) {
    if (const auto* a = std::get_if<AlterDatabaseStatement>(&s.body))
        return spelled(state, a->database);
    if (const auto* d = std::get_if<DbccStatement>(&s.body)) {
        const bool repair = d->option == DbccOption::RepairFast ||
                            d->option == DbccOption::RepairRebuild ||
                            d->option == DbccOption::RepairAllowDataLoss;
        if (!repair || d->command == DbccCommand::Unknown)
            return std::nullopt;
        if (d->command == DbccCommand::CheckTable || !d->target)
            return current;
        if (d->target->kind == SqlToken::Number) {
            const int id = std::atoi(d->target->text.c_str());
            return id == 0 ? current : state.nameOfDbid(id);
        }
        return spelled(state, d->target->text);
    }
    const auto* e = std::get_if<ExecStatement>(&s.body);
    if (!e)
        return std::nullopt;
    if (e->dynamicSql)
        return changedDatabase(*e->dynamicSql, state, current, codePage);
    const std::string proc = foldCase(e->procedure.last());
    if (proc == "sp_dboption") {
        // Only setting an option changes anything; the first argument names the database.
        if (e->arguments.size() >= 3 && e->arguments[0].name.empty())
            return spelled(state, e->arguments[0].value.text);
        return std::nullopt;
    }
    if (proc == "sp_msforeachtable") {
        const std::optional<SpMsforeachtable> each =
            SpMsforeachtable::bind(e->arguments, s.line, [](ServerMessage) {});
        if (!each)
            return std::nullopt;
        for (const std::string& command : each->commandsFor("dbo", "t"))
            if (auto db = changedDatabase(command, state, current, codePage))
                return db;
    }
    return std::nullopt;
}

std::optional<std::string> changedDatabase(const std::string& batch, const ServerState& state,
                                           const std::string& current, const CodePage* codePage) {
    const ParsedBatch parsed = parseBatch(batch, codePage);
    if (!parsed.errors.empty())
        return std::nullopt;
    for (const Statement& s : parsed.statements)
        if (auto db = changedDatabase(s, state, current, codePage))
            return db;
    return std::nullopt;
}

} // namespace standin
