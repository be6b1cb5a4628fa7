#pragma once

// Runs the statements of one batch for one session against the shared state and writes the
// real server's reply tokens: result sets, messages, DONE/DONEINPROC/DONEPROC. It dispatches
// each statement, applies the scenario's faults and keeps the DONE bookkeeping; SELECT results,
// DBCC checks and the system procedures have classes of their own.

#include "standin/base/CodePage.h"
#include "standin/engine/Messages.h"
#include "standin/engine/RpcCalls.h"
#include "standin/protocol/TdsParse.h"
#include "standin/protocol/TokenWriter.h"
#include "standin/sql/SqlParser.h"
#include "standin/state/ServerState.h"

#include <functional>
#include <map>
#include <string>

namespace standin {

class BatchExecutor {
  public:
    // Sleeps up to ms milliseconds; false when the client sent an attention meanwhile.
    // Throws ConnectionLost when the client went away.
    using Sleeper = std::function<bool(int ms)>;
    struct ConnectionLost {};

    enum class Outcome { Answered, Cancelled, Drop };

    BatchExecutor(ServerState& state, Session& session, TokenWriter& out, Sleeper sleep);

    // Called with the text of every statement batch the client sends, before it runs.
    void onBatch(std::function<void(const std::string&)> callback) {
        onBatch_ = std::move(callback);
    }

    Outcome run(const std::string& sql);
    Outcome runRpc(const RpcRequest& rpc);

    // How much of the reply so far is final and may go out: all of it but a closing DONE
    // that nothing follows yet, since only the end of the batch decides its "more" bit.
    size_t settledBytes() const;

  private:
    struct Cancelled {};
    struct Dropped {};

    void runBatch(const std::string& sql, int depth);
    bool runStatement(const Statement& s, int depth); // false: the batch stops
    bool runChecked(const Statement& s, int depth);   // runStatement once it may run
    // The faults of a batch that is about to run at `depth`; false when one ended it.
    bool applyFaults(const std::string& text, int line, int depth);
    // What the faults that matched a batch do to each of its statements' answers.
    struct StatementEffects {
        bool flagError = false;
        std::vector<MessageConfig> messages;
        bool instead = false;
    };
    void finishStatementEffects(int depth);
    void holdAnswer();   // the delay of the faults that hold the answer back
    void endCancelled(); // closes the reply of a request an attention stopped

    void raise(ServerMessage m);
    // raise() for the statement classes, so that their errors fail the statement too.
    msg::Raise raiser() {
        return [this](ServerMessage m) { raise(std::move(m)); };
    }
    void endStatement(int depth, uint16_t curCmd, std::optional<uint64_t> rows = std::nullopt);

    bool select(const SelectStatement& s, int line, int depth);
    void use(const UseStatement& s, int depth);
    void exec(const ExecStatement& s, int line, int depth);
    int spMsforeachtable(const std::vector<ProcArgument>& args, int line, int depth);
    void alterDatabase(const AlterDatabaseStatement& s, int depth);
    void dbcc(const DbccStatement& s, int depth);
    // The phase sys.dm_exec_requests shows for the statement that starts now.
    void command(const char* name);

    ServerState& state_;
    Session& session_;
    TokenWriter& out_;
    Sleeper sleep_;
    CodePage codePage_; // the server collation's, for string literals without N
    bool statementFailed_ = false;
    // A statement under NOCOUNT failed: with no DONEINPROC of its own, the procedure's DONEPROC
    // carries the error.
    bool quietFailure_ = false;
    int depth_ = 0;                           // of the statement running now
    std::map<int, StatementEffects> effects_; // by the depth of the batch they came with
    // Inside sp_MSforeachtable's worker, which runs with SET NOCOUNT ON: its statements end
    // without a DONEINPROC of their own, a result set's without its count.
    bool noCount_ = false;
    std::string batchText_; // the request's own text, shown again after a dynamic batch
    size_t lastTopLevelDone_ = std::string::npos;
    size_t lastTopLevelDoneEnd_ = 0;
    int textSize_ = 4096;
    int holdMs_ = 0;             // of the batch's answer, once it has run
    uint16_t runningCurCmd_ = 0; // the command of the request's statement under way
    std::function<void(const std::string&)> onBatch_;
    RpcCalls rpcCalls_;
};

} // namespace standin
