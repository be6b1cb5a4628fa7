#include "standin/engine/BatchExecutor.h"

#include "standin/base/Text.h"
#include "standin/engine/AlterDatabase.h"
#include "standin/engine/DataChange.h"
#include "standin/engine/DbccCheck.h"
#include "standin/engine/DbccDbInfo.h"
#include "standin/engine/Messages.h"
#include "standin/engine/SelectEvaluator.h"
#include "standin/engine/SelectResults.h"
#include "standin/engine/SpDboption.h"
#include "standin/engine/SpMsforeachtable.h"
#include "standin/engine/ViewCatalog.h"

#include <chrono>

namespace standin {

namespace {

SqlDateTime now() {
    return toSqlDateTime(std::chrono::system_clock::now());
}

// The session's request, from the first byte of a batch or call to its last.
class RequestScope {
  public:
    RequestScope(ServerState& state, const Session& session) : state_(state), session_(session) {
        RequestInfo r;
        r.start = now();
        r.startMs = steadyMilliseconds();
        state_.beginRequest(session_, r);
    }
    ~RequestScope() { state_.endRequest(session_, now()); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

  private:
    ServerState& state_;
    const Session& session_;
};

} // namespace

BatchExecutor::BatchExecutor(ServerState& state, Session& session, TokenWriter& out, Sleeper sleep)
    : state_(state), session_(session), out_(out), sleep_(std::move(sleep)),
      codePage_(state.server().codePage()) {}

BatchExecutor::Outcome BatchExecutor::run(const std::string& sql) {
    lastTopLevelDone_ = std::string::npos;
    noCount_ = false; // a request cut short inside the procedure leaves it set
    if (onBatch_)
        onBatch_(sql);
    const RequestScope request(state_, session_);
    state_.setRequestText(session_, sql);
    batchText_ = sql;
    // What changes data marks the session while it runs; a lost link (ConnectionLost, Dropped)
    // leaves the mark for the connection's end, anything else clears it.
    session_.changing.reset();
    holdMs_ = 0;
    runningCurCmd_ = 0;
    effects_.clear();
    quietFailure_ = false;
    try {
        if (!applyFaults(sql, 1, 0)) {
            session_.changing.reset();
            out_.done(token::Done, done::Error, 0, 0);
            return Outcome::Answered;
        }
        runBatch(sql, 0);
        effects_.erase(0);
        holdAnswer();
    } catch (const Cancelled&) {
        session_.changing.reset();
        endCancelled();
        return Outcome::Cancelled;
    } catch (const Dropped&) {
        return Outcome::Drop;
    }
    session_.changing.reset();
    if (lastTopLevelDone_ == std::string::npos)
        out_.done(token::Done, done::Final, 0, 0);
    else
        out_.clearMoreAt(lastTopLevelDone_);
    return Outcome::Answered;
}

BatchExecutor::Outcome BatchExecutor::runRpc(const RpcRequest& rpc) {
    const RpcPlan plan = rpcCalls_.plan(rpc);
    lastTopLevelDone_ = std::string::npos;
    statementFailed_ = false;
    noCount_ = false;
    const RequestScope request(state_, session_);
    command("EXECUTE");
    session_.changing.reset();
    holdMs_ = 0;
    runningCurCmd_ = curcmd::Execute;
    effects_.clear();
    quietFailure_ = false;
    try {
        if (plan.error) {
            raise(*plan.error);
        } else if (plan.statement) {
            if (onBatch_)
                onBatch_(*plan.statement);
            state_.setRequestText(session_, *plan.statement);
            batchText_ = *plan.statement;
            if (applyFaults(*plan.statement, 1, 1))
                runBatch(*plan.statement, 1);
            else
                endStatement(1, 0);
            effects_.erase(1);
            holdAnswer();
        }
    } catch (const Cancelled&) {
        session_.changing.reset();
        endCancelled();
        return Outcome::Cancelled;
    } catch (const Dropped&) {
        return Outcome::Drop;
    }
    session_.changing.reset();
    out_.returnStatus(plan.error ? -6 : 0);
    if (plan.newHandle)
        out_.returnValueInt(1, plan.handleParameter, *plan.newHandle);
    out_.done(token::DoneProc, plan.error ? done::Error : done::Final, curcmd::Execute, 0);
    return Outcome::Answered;
}

bool BatchExecutor::applyFaults(const std::string& text, int line, int depth) {
    effects_.erase(depth);
    const std::vector<FaultConfig> faults = state_.takeFaults(text);
    if (faults.empty())
        return true;
    for (const FaultConfig& f : faults) {
        if (!f.flagError && f.messages.empty())
            continue;
        StatementEffects& e = effects_[depth];
        e.flagError = e.flagError || f.flagError;
        e.messages.insert(e.messages.end(), f.messages.begin(), f.messages.end());
        e.instead = e.instead || f.instead;
    }
    // The time a fault takes and the link it drops belong to the statement it matched.
    const std::optional<std::string> before = session_.changing;
    if (auto db = changedDatabase(text, state_, state_.currentDatabase(session_), &codePage_))
        session_.changing = db;
    for (const FaultConfig& f : faults) {
        if (f.after) {
            holdMs_ += f.delayMs;
            continue;
        }
        if (f.delayMs > 0 && !sleep_(f.delayMs))
            throw Cancelled{};
        if (f.drop)
            throw Dropped{};
        if (f.raise) {
            raise(msg::injected(f.errorNumber, f.errorSeverity, f.errorState, f.errorText, line));
            if (f.errorSeverity >= 20)
                throw Dropped{}; // fatal severities end the connection
            session_.changing = before;
            return false;
        }
    }
    session_.changing = before;
    return true;
}

void BatchExecutor::holdAnswer() {
    // The batch has run and changed what it changes; only its answer waits.
    session_.changing.reset();
    const int ms = holdMs_;
    holdMs_ = 0;
    if (ms > 0 && !sleep_(ms))
        throw Cancelled{};
}

void BatchExecutor::endCancelled() {
    // A request an attention cut short ends as a failed statement would: a DONE with
    // DONE_ERROR and the command of the statement it stopped, counting nothing
    // (docs/stand-in-facts.md, "Attention").
    out_.done(token::Done, done::Error, runningCurCmd_, 0);
}

void BatchExecutor::raise(ServerMessage m) {
    if (m.severity > 10)
        statementFailed_ = true;
    // A fault's messages stand in for the statement's own.
    if (const auto e = effects_.find(depth_); e != effects_.end() && e->second.instead)
        return;
    out_.message(m);
}

void BatchExecutor::finishStatementEffects(int depth) {
    const auto e = effects_.find(depth);
    if (e == effects_.end())
        return;
    for (const MessageConfig& m : e->second.messages) {
        const ServerMessage message = msg::scripted(m);
        if (message.severity > 10)
            statementFailed_ = true;
        out_.message(message);
    }
    if (e->second.flagError)
        statementFailed_ = true;
}

void BatchExecutor::endStatement(int depth, uint16_t curCmd, std::optional<uint64_t> rows) {
    finishStatementEffects(depth);
    const bool countless = noCount_ && depth > 0;
    // Under NOCOUNT a statement without a result set sends no DONEINPROC; its error, if any,
    // marks the procedure's DONEPROC instead.
    if (countless && !rows) {
        quietFailure_ = quietFailure_ || statementFailed_;
        return;
    }
    uint16_t status = done::More;
    if (statementFailed_)
        status |= done::Error;
    if (rows && !countless)
        status |= done::Count;
    if (depth == 0)
        lastTopLevelDone_ = out_.size();
    out_.done(depth == 0 ? token::Done : token::DoneInProc, status, curCmd,
              countless ? 0 : rows.value_or(0));
    if (depth == 0)
        lastTopLevelDoneEnd_ = out_.size();
    statementFailed_ = false;
}

size_t BatchExecutor::settledBytes() const {
    if (lastTopLevelDone_ != std::string::npos && out_.size() == lastTopLevelDoneEnd_)
        return lastTopLevelDone_;
    return out_.size();
}

void BatchExecutor::runBatch(const std::string& sql, int depth) {
    ParsedBatch batch = parseBatch(sql, &codePage_);
    if (!batch.errors.empty()) {
        for (const SyntaxError& e : batch.errors) {
            switch (e.kind) {
            case SyntaxError::NearToken:
                raise(msg::syntaxNear(e.text, e.line));
                break;
            case SyntaxError::NearKeyword:
                raise(msg::syntaxNearKeyword(e.text, e.line));
                break;
            case SyntaxError::UnclosedQuote:
                raise(msg::unclosedQuote(e.text, e.line));
                break;
            case SyntaxError::MissingEndComment:
                raise(msg::missingEndComment(e.line));
                break;
            }
        }
        endStatement(depth, 0);
        return;
    }
    for (const Statement& s : batch.statements)
        if (!runStatement(s, depth))
            break;
}

void BatchExecutor::command(const char* name) {
    state_.updateRequest(session_, name, 0);
}

bool BatchExecutor::runStatement(const Statement& s, int depth) {
    statementFailed_ = false;
    depth_ = depth;
    if (session_.killed)
        throw Dropped{};
    // An attention that came in since the last statement ends the request here.
    if (!sleep_(0))
        throw Cancelled{};
    if (depth == 0)
        runningCurCmd_ = std::holds_alternative<SelectStatement>(s.body) ? curcmd::Select
                         : std::holds_alternative<ExecStatement>(s.body) ? curcmd::Execute
                                                                         : 0;
    if (std::holds_alternative<AlterDatabaseStatement>(s.body) ||
        std::holds_alternative<DbccStatement>(s.body) ||
        std::holds_alternative<ExecStatement>(s.body)) {
        const std::optional<std::string> before = session_.changing;
        if (auto db = changedDatabase(s, state_, state_.currentDatabase(session_), &codePage_))
            session_.changing = db;
        const bool goOn = runChecked(s, depth);
        session_.changing = before; // not reached when the link went meanwhile
        return goOn;
    }
    return runChecked(s, depth);
}

bool BatchExecutor::runChecked(const Statement& s, int depth) {
    if (auto* sel = std::get_if<SelectStatement>(&s.body)) {
        command("SELECT");
        return select(*sel, s.line, depth);
    }
    if (auto* u = std::get_if<UseStatement>(&s.body)) {
        command("USE");
        use(*u, depth);
        return true;
    }
    if (auto* set = std::get_if<SetStatement>(&s.body)) {
        command("SET OPTION ON");
        if (!set->options.empty() && set->options[0] == "textsize")
            textSize_ = std::atoi(set->value.c_str());
        endStatement(depth, 0);
        return true;
    }
    if (auto* e = std::get_if<ExecStatement>(&s.body)) {
        command("EXECUTE");
        exec(*e, s.line, depth);
        return true;
    }
    if (auto* a = std::get_if<AlterDatabaseStatement>(&s.body)) {
        command("ALTER DATABASE");
        alterDatabase(*a, depth);
        return true;
    }
    if (auto* d = std::get_if<DbccStatement>(&s.body)) {
        command("DBCC");
        dbcc(*d, depth);
        return true;
    }
    if (auto* p = std::get_if<PrintStatement>(&s.body)) {
        command("PRINT");
        raise(msg::printed(p->value.text, s.line));
        endStatement(depth, 0);
        return true;
    }
    return true;
}

// ---- SELECT ------------------------------------------------------------------------------

bool BatchExecutor::select(const SelectStatement& s, int line, int depth) {
    if (s.from) {
        const ViewContext context{state_, session_, now(), steadyMilliseconds()};
        // A name in another database opens that database: one that is not online cannot be
        // opened, and another session's single-user database keeps its catalogue from everyone
        // else.
        const auto& parts = s.from->parts;
        if (parts.size() >= 3 && !parts[parts.size() - 3].empty()) {
            if (const auto db = state_.canonicalName(parts[parts.size() - 3])) {
                std::optional<ServerMessage> refusal =
                    msg::databaseUnavailable(*state_.databaseState(*db), *db);
                if (!refusal && state_.heldByOther(session_, *db))
                    refusal = msg::singleUserInUse(*db);
                if (refusal) {
                    raise(*refusal);
                    endStatement(depth, curcmd::Select);
                    return false;
                }
            }
        }
        const std::unique_ptr<CatalogView> view = openView(*s.from, context, s.fromArguments);
        if (!view) {
            raise(msg::invalidObject(s.from->written(), line));
            endStatement(depth, curcmd::Select);
            return false; // name resolution errors end the batch
        }
        const std::optional<uint64_t> rows =
            SelectEvaluator(context, out_, raiser()).run(s, *view, line);
        endStatement(depth, curcmd::Select, rows);
        return rows.has_value();
    }
    SelectResults results(state_, session_, out_, raiser());
    endStatement(depth, curcmd::Select, results.scalars(s, line, textSize_));
    return true;
}

// ---- USE ---------------------------------------------------------------------------------

void BatchExecutor::use(const UseStatement& s, int depth) {
    const std::string old = state_.currentDatabase(session_);
    // A database that is not online cannot be opened, and the server says why.
    if (const std::optional<DatabaseState> st = state_.databaseState(s.database)) {
        if (auto why = msg::databaseUnavailable(*st, *state_.canonicalName(s.database))) {
            raise(*why);
            endStatement(depth, 0);
            return;
        }
    }
    std::string db = s.database;
    switch (state_.enter(session_, db)) {
    case ServerState::EnterResult::Missing:
        raise(msg::databaseNotFound(s.database, state_.server().major()));
        break;
    case ServerState::EnterResult::Busy:
        raise(msg::singleUserInUse(db));
        break;
    case ServerState::EnterResult::Ok:
        out_.envChange(1, db, old);
        raise(msg::changedDatabase(db));
        break;
    }
    endStatement(depth, 0);
}

// ---- EXEC --------------------------------------------------------------------------------

void BatchExecutor::exec(const ExecStatement& s, int line, int depth) {
    if (s.dynamicSql) {
        runBatch(*s.dynamicSql, depth + 1);
        endStatement(depth, curcmd::Execute);
        return;
    }
    const auto& parts = s.procedure.parts;
    const std::string proc = foldCase(parts.back());
    bool qualifierOk = true;
    if (parts.size() >= 2) {
        const std::string schema = foldCase(parts[parts.size() - 2]);
        qualifierOk =
            schema.empty() || schema == "dbo" || (schema == "sys" && state_.server().major() >= 9);
    }
    if (parts.size() >= 3)
        qualifierOk = qualifierOk && state_.canonicalName(parts[parts.size() - 3]).has_value();
    if (parts.size() == 4)
        qualifierOk = qualifierOk && equalsNoCase(parts[0], state_.server().host);

    int status = 0;
    if (qualifierOk && proc == "sp_dboption" && state_.server().hasDboption()) {
        status = SpDboption(state_, session_, out_, raiser()).run(s.arguments, line);
    } else if (qualifierOk && proc == "sp_msforeachtable") {
        status = spMsforeachtable(s.arguments, line, depth);
    } else {
        raise(msg::procedureNotFound(s.procedure.written(), line));
        endStatement(depth, curcmd::Execute);
        return;
    }
    statementFailed_ = statementFailed_ || quietFailure_;
    quietFailure_ = false;
    if (depth == 0) {
        finishStatementEffects(depth);
        out_.returnStatus(status);
        uint16_t st = done::More | (statementFailed_ ? done::Error : 0);
        lastTopLevelDone_ = out_.size();
        out_.done(token::DoneProc, st, curcmd::Execute, 0);
        statementFailed_ = false;
    } else {
        endStatement(depth, curcmd::Execute);
    }
}

int BatchExecutor::spMsforeachtable(const std::vector<ProcArgument>& args, int line, int depth) {
    const std::optional<SpMsforeachtable> proc = SpMsforeachtable::bind(args, line, raiser());
    if (!proc)
        return 1;
    if (proc->precommand())
        runBatch(*proc->precommand(), depth + 1);
    const std::string db = state_.currentDatabase(session_);
    // The real procedure hands the tables to sp_MSforeach_worker, which sets NOCOUNT ON
    // (docs/stand-in-facts.md, "The per-table procedure"); the setting ends with it.
    const bool noCountBefore = noCount_;
    noCount_ = true;
    for (const auto& [schema, table] : state_.tablesOf(db)) {
        for (const std::string& text : proc->commandsFor(schema, table)) {
            // Each command runs as its own dynamic batch, which the request then shows as its
            // text; faults can target one table's command.
            state_.setRequestText(session_, text);
            if (!applyFaults(text, 1, depth + 1)) {
                endStatement(depth + 1, 0);
                continue;
            }
            runBatch(text, depth + 1);
            effects_.erase(depth + 1);
        }
    }
    noCount_ = noCountBefore;
    state_.setRequestText(session_, batchText_);
    if (proc->postcommand())
        runBatch(*proc->postcommand(), depth + 1);
    return 0;
}

// ---- ALTER DATABASE ----------------------------------------------------------------------

void BatchExecutor::alterDatabase(const AlterDatabaseStatement& s, int depth) {
    if (!AlterDatabase(state_, session_, raiser(), sleep_).run(s))
        throw Cancelled{};
    endStatement(depth, 0);
}

// ---- DBCC --------------------------------------------------------------------------------

void BatchExecutor::dbcc(const DbccStatement& s, int depth) {
    if (s.command == DbccCommand::DbInfo) {
        const std::optional<uint64_t> rows = DbccDbInfo(state_, session_, out_, raiser()).run(s);
        endStatement(depth, 0, rows);
        return;
    }
    if (!DbccCheck(state_, session_, raiser(), sleep_).run(s))
        throw Cancelled{};
    endStatement(depth, 0);
}

} // namespace standin
