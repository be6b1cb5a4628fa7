/*
 * Runs SQL batches and remote procedure calls against a simulated SQL Server state and writes the
 * replies as a TDS token stream. The two entry points, run and runRpc, pass the text through
 * applyFaults and then runBatch, which parses it and gives each statement to runStatement for
 * dispatch by type. Messages go out through raise, which marks the statement as failed, and
 * endStatement puts that mark into the closing token. Nested batches run at a higher depth, which
 * turns their closing tokens into in-procedure ones. Cancelled and Dropped exceptions unwind from
 * any depth to the entry points.
 */
#include "standin/BatchExecutor.h"

#include "standin/Messages.h"
#include "standin/Utf.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace standin {

namespace {

// Both codes go into the current-command field of the closing tokens; statements that are neither
// a SELECT nor an EXEC pass 0 there.
constexpr uint16_t CmdSelect = 0xC1;
constexpr uint16_t CmdExecute = 0xE0;

// Searching resumes behind the inserted text, so a replacement that contains the search string is
// not expanded again: replacing "]" by "]]" in "a]b" gives "a]]b" and stops. An empty search
// string would match at every position and never end, so from must not be empty.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The cast matters where char is signed: a byte such as 0xE9 would otherwise compare as negative
// and pass the test. An empty string counts as ASCII.
bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The twelve columns of sysdatabases, in catalogue order.
enum SysCol {
    Name,
    Dbid,
    Sid,
    Mode,
    Status,
    Status2,
    Crdate,
    Reserved,
    Category,
    Cmptlevel,
    Filename,
    Version
};
// The order must match SysCol, because columnIndex returns a position in this array that is then
// used as a SysCol value: "crdate" sits at index 6, which is Crdate.
const std::array<const char*, 12> kSysColumns = {"name",     "dbid",      "sid",      "mode",
                                                 "status",   "status2",   "crdate",   "reserved",
                                                 "category", "cmptlevel", "filename", "version"};

// Describes one catalogue column under the label the client should see, so an alias changes the
// heading but not the type. The types must agree with the value writers in the row loop of
// selectSysdatabases: a SmallInt here needs a two-byte integer there. Sizes are in bytes, so 256
// for nvarchar means 128 UTF-16 units.
Column sysColumn(int c, const std::string& label) {
    switch (c) {
    case Name:
        return {label, ColumnType::NVarChar, 256, true};
    case Dbid:
    case Mode:
    case Version:
        return {label, ColumnType::SmallInt, 0, true};
    case Sid:
        return {label, ColumnType::VarBinary, 85, true};
    case Status:
    case Status2:
    case Category:
        return {label, ColumnType::Int, 0, true};
    case Crdate:
    case Reserved:
        return {label, ColumnType::DateTime, 0, true};
    case Cmptlevel:
        return {label, ColumnType::TinyInt, 0, true};
    // Filename lands here; 520 bytes hold 260 UTF-16 units.
    default:
        return {label, ColumnType::NVarChar, 520, true};
    }
}

// Matches without regard to case and returns -1 for an unknown name, so callers have to test the
// result before they use it as a SysCol or an index.
int columnIndex(const std::string& name) {
    for (size_t i = 0; i < kSysColumns.size(); ++i)
        if (equalsNoCase(name, kSysColumns[i]))
            return static_cast<int>(i);
    return -1;
}

// One evaluated item of a select list, together with the column description that announces it. The
// kind decides which field is sent: Integer uses number and bytes, Text and Variant use text, and
// Null uses neither value.
struct Scalar {
    Column column;
    enum Kind { Text, Integer, Variant, Null } kind = Text;
    std::string text;
    int64_t number = 0;
    // Width of an Integer in bytes. selectScalars turns 1 into TinyInt, 2 into SmallInt and
    // anything else into Int.
    int bytes = 4;
};

} // namespace

// The return value of the sleep callback matters: false means the wait was interrupted, and the
// request then ends as Cancelled.
BatchExecutor::BatchExecutor(ServerState& state, Session& session, TokenWriter& out, Sleeper sleep)
    : state_(state), session_(session), out_(out), sleep_(std::move(sleep)) {}

// Answers one SQL batch. The observer callback gets the text before faults are applied, so it also
// sees batches that a fault then rejects or drops. An Answered outcome means the stream ends in a
// DONE token without the More flag.
BatchExecutor::Outcome BatchExecutor::run(const std::string& sql) {
    // The value is an offset into the output, so one left over from an earlier request would make
    // clearMoreAt patch the wrong place.
    lastTopLevelDone_ = std::string::npos;
    if (onBatch_)
        onBatch_(sql);
    try {
        // A raised fault takes the place of the whole batch. Its message is already written, so
        // only a failed DONE without More is needed to end the reply.
        if (!applyFaults(sql, 0, 1)) {
            out_.done(token::Done, done::Error, 0, 0);
            return Outcome::Answered;
        }
        runBatch(sql, 0);
    } catch (const Cancelled&) {
        // Neither exception path writes a closing token, so the output may stop after a DONE that
        // still says More.
        return Outcome::Cancelled;
    } catch (const Dropped&) {
        return Outcome::Drop;
    }
    // endStatement can't know whether another statement follows, so it sets More on each DONE, and
    // the last one is corrected here. With two statements both tokens start with More and the
    // second loses it. A batch that produced no top-level DONE, such as an empty one, gets its
    // own.
    if (lastTopLevelDone_ == std::string::npos)
        out_.done(token::Done, done::Final, 0, 0);
    else
        out_.clearMoreAt(lastTopLevelDone_);
    return Outcome::Answered;
}

// Answers one procedure call. The statement text runs at depth 1, so its closing tokens are
// in-procedure ones, and the reply then ends with a return status, the new handle if there is one,
// and a DONEPROC.
BatchExecutor::Outcome BatchExecutor::runRpc(const RpcRequest& rpc) {
    // The driver's prepared-statement procedures, by id (or by name).
    enum { ExecuteSql = 10, Prepare = 11, Execute = 12, PrepExec = 13, Unprepare = 15 };
    // A recognised name overrides the id, while any other name leaves the id in force.
    int id = rpc.procId;
    const std::string name = foldCase(rpc.procName);
    if (name == "sp_executesql")
        id = ExecuteSql;
    else if (name == "sp_prepare")
        id = Prepare;
    else if (name == "sp_execute")
        id = Execute;
    else if (name == "sp_prepexec")
        id = PrepExec;
    else if (name == "sp_unprepare")
        id = Unprepare;
    // A missing parameter and one of another kind both come back as no value, so the checks below
    // need not tell them apart. The integer helper works the same way.
    auto text = [&](size_t i) -> std::optional<std::string> {
        if (i < rpc.parameters.size() && rpc.parameters[i].kind == RpcParameter::Text)
            return rpc.parameters[i].text;
        return std::nullopt;
    };
    auto integer = [&](size_t i) -> std::optional<int64_t> {
        if (i < rpc.parameters.size() && rpc.parameters[i].kind == RpcParameter::Integer)
            return rpc.parameters[i].integer;
        return std::nullopt;
    };
    // Stays empty when there is nothing to run, which is normal for a prepare or unprepare and
    // means an unknown handle for an execute.
    std::optional<std::string> statement;
    std::optional<int32_t> newHandle;
    std::optional<size_t> paramDecl;
    switch (id) {
    case ExecuteSql:
        // Here the statement text comes first and the parameter declarations second.
        statement = text(0);
        paramDecl = 1;
        break;
    case Prepare:
    case PrepExec:
        // Parameter 0 is the slot for the handle, 1 holds the declarations and 2 the statement.
        // Both procedures store the text under a fresh handle, but only PrepExec also runs it now.
        if (auto s = text(2)) {
            newHandle = nextHandle_++;
            prepared_[*newHandle] = *s;
            if (id == PrepExec)
                statement = s;
        }
        paramDecl = 1;
        break;
    case Execute:
        // The count test comes first because indexing the map with an unknown handle would insert
        // an empty statement. Such a handle leaves statement unset, which is answered with error
        // 8179 below.
        if (auto h = integer(0); h && prepared_.count(static_cast<int32_t>(*h)))
            statement = prepared_[static_cast<int32_t>(*h)];
        break;
    case Unprepare:
        // Erasing a handle that isn't stored does nothing, so the call still succeeds.
        if (auto h = integer(0))
            prepared_.erase(static_cast<int32_t>(*h));
        break;
    default:
        break;
    }
    // Both fields are reset because messages can be raised here before runStatement gets a chance
    // to clear the flag.
    lastTopLevelDone_ = std::string::npos;
    statementFailed_ = false;
    const bool knownProc =
        id == ExecuteSql || id == Prepare || id == Execute || id == PrepExec || id == Unprepare;
    // Set only by errors in the call itself. An error inside the executed statement shows in that
    // statement's own closing token, and the return status stays 0.
    bool failed = false;
    try {
        if (!knownProc) {
            raise(msg::procedureNotFound(
                rpc.procName.empty() ? std::to_string(rpc.procId) : rpc.procName, 1));
            failed = true;
        } else if ((id == ExecuteSql || id == PrepExec || id == Prepare) &&
                   !text(id == ExecuteSql ? 0 : 2)) {
            raise({8144, 16, 2, "Procedure or function has too many arguments specified.", {}, 1});
            failed = true;
        } else if (paramDecl && text(*paramDecl) && !text(*paramDecl)->empty()) {
            // Parameter markers would need binding; the tool only sends literal statements.
            raise({8180, 16, 1, "Statement(s) could not be prepared.", {}, 1});
            failed = true;
        } else if (statement) {
            // The observer gets the resolved text, so running a prepared handle reports the stored
            // statement and not the handle.
            if (onBatch_)
                onBatch_(*statement);
            // When a fault is raised the statement is skipped, but endStatement must still run to
            // carry the error flag into a closing token and reset it.
            if (applyFaults(*statement, 1, 1))
                runBatch(*statement, 1);
            else
                endStatement(1, 0);
        } else if (id == Execute) {
            // A handle parameter that is missing or not an integer is reported as handle 0.
            raise({8179,
                   16,
                   4,
                   "Could not find prepared statement with handle " +
                       std::to_string(integer(0).value_or(0)) + ".",
                   {},
                   1});
            failed = true;
        }
    } catch (const Cancelled&) {
        return Outcome::Cancelled;
    } catch (const Dropped&) {
        return Outcome::Drop;
    }
    // The order is fixed: return status, then output values, then DONEPROC, which ends the reply
    // because it has no More flag.
    out_.returnStatus(failed ? -6 : 0);
    // A new handle exists only if parameter 2 was present, so parameter 0 exists as well.
    if (newHandle)
        out_.returnValueInt(1, rpc.parameters[0].name, *newHandle);
    out_.done(token::DoneProc, failed ? done::Error : done::Final, CmdExecute, 0);
    return Outcome::Answered;
}

// Applies the faults that the state hands out for this text, in order; within one fault the delay
// comes first, then the drop, then the error. False means an error was raised in place of the
// text: the caller must not run it but must write a closing token, and later faults in the list
// are skipped. A fault with only a delay lets the text run.
bool BatchExecutor::applyFaults(const std::string& text, int depth, int line) {
    for (const FaultSpec& f : state_.takeFaults(text)) {
        // An interrupted delay cancels the whole request, not just this fault.
        if (f.delayMs > 0 && !sleep_(f.delayMs))
            throw Cancelled{};
        if (f.drop)
            throw Dropped{};
        if (f.raise) {
            ServerMessage m;
            m.number = f.errorNumber;
            m.severity = f.errorSeverity;
            m.state = f.errorState;
            m.text = f.errorText;
            m.line = line;
            raise(m);
            if (f.errorSeverity >= 20)
                throw Dropped{}; // fatal severities end the connection
            (void)depth;
            return false;
        }
    }
    return true;
}

// Severities above 10 count as errors and set a flag that lasts until the next endStatement; lower
// ones are informational. Message 8990 at severity 10 therefore leaves the statement successful,
// while 8928 at severity 16 marks it as failed.
void BatchExecutor::raise(ServerMessage m) {
    if (m.severity > 10)
        statementFailed_ = true;
    out_.message(m);
}

// Closes one statement. The row count is optional so that zero rows and no count stay distinct: a
// count of 0 still sets the Count flag, while a missing one leaves it off. More is set on each
// token, and run removes it from the last top-level one.
void BatchExecutor::endStatement(int depth, uint16_t curCmd, std::optional<uint64_t> rows) {
    uint16_t status = done::More;
    if (statementFailed_)
        status |= done::Error;
    if (rows)
        status |= done::Count;
    // Must be read before the token is appended, because clearMoreAt needs the position where the
    // token starts.
    if (depth == 0)
        lastTopLevelDone_ = out_.size();
    out_.done(depth == 0 ? token::Done : token::DoneInProc, status, curCmd, rows.value_or(0));
    // Without this reset the error would also show on the next closing token. For a dynamic EXEC,
    // a failed inner statement marks its own token and the outer one stays unmarked.
    statementFailed_ = false;
}

// Parses the whole text before running any of it, so a single syntax error keeps even the correct
// statements before it from running. All syntax errors share one closing token. exec and
// spMsforeachtable call this again with a greater depth.
void BatchExecutor::runBatch(const std::string& sql, int depth) {
    ParsedBatch batch = parseBatch(sql);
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
    // A false result ends this batch only. A batch that started it through EXEC carries on, since
    // nothing is returned to the caller.
    for (const Statement& s : batch.statements)
        if (!runStatement(s, depth))
            break;
}

// Runs one statement by the type held in its body. False means the rest of the batch must not run,
// and only a SELECT can return it.
bool BatchExecutor::runStatement(const Statement& s, int depth) {
    statementFailed_ = false;
    // Tested before each statement, nested ones included, so a session that is marked as killed
    // partway through a batch stops at its next statement.
    if (session_.killed)
        throw Dropped{};
    if (auto* sel = std::get_if<SelectStatement>(&s.body))
        return select(*sel, s.line, depth);
    if (auto* u = std::get_if<UseStatement>(&s.body)) {
        use(*u, depth);
        return true;
    }
    if (auto* set = std::get_if<SetStatement>(&s.body)) {
        // Only the text size is kept, for @@textsize to read back; other options are acknowledged
        // without effect. The comparison is exact, so it relies on the option name being in lower
        // case. Text that isn't a number becomes 0.
        if (!set->options.empty() && set->options[0] == "textsize")
            textSize_ = std::atoi(set->value.c_str());
        endStatement(depth, 0);
        return true;
    }
    if (auto* e = std::get_if<ExecStatement>(&s.body)) {
        exec(*e, s.line, depth);
        return true;
    }
    if (auto* a = std::get_if<AlterDatabaseStatement>(&s.body)) {
        alterDatabase(*a, depth);
        return true;
    }
    if (auto* d = std::get_if<DbccStatement>(&s.body)) {
        dbcc(*d, depth);
        return true;
    }
    if (auto* p = std::get_if<PrintStatement>(&s.body)) {
        // Printed text travels as a message with number and severity 0, so raise does not mark the
        // statement as failed.
        ServerMessage m;
        m.number = 0;
        m.severity = 0;
        m.text = p->value.text;
        m.line = s.line;
        raise(m);
        endStatement(depth, 0);
        return true;
    }
    // Other statement types write no token at all; run adds a DONE if the batch wrote no top-level
    // one.
    return true;
}

// ---- SELECT ------------------------------------------------------------------------------

bool BatchExecutor::select(const SelectStatement& s, int line, int depth) {
    // With a FROM clause the only table that can resolve is sysdatabases; other names are answered
    // as invalid objects there.
    if (s.from)
        return selectSysdatabases(s, line, depth);
    return selectScalars(s, line, depth);
}

// Works in stages: resolve the table name, build the output columns, sort the row indices, then
// write metadata and rows. Each check that can fail comes before the metadata is written, so an
// error never follows a half-written result set. Errors return false and end the batch.
bool BatchExecutor::selectSysdatabases(const SelectStatement& s, int line, int depth) {
    const auto& parts = s.from->parts;
    const int major = state_.server().major();
    // Name parts are read from the right because the leading ones are optional. In
    // master.dbo.sysdatabases the table is the last part, the schema is parts[1] and the database
    // is parts[0].
    bool known = equalsNoCase(parts.back(), "sysdatabases");
    if (known && parts.size() >= 2) {
        // The schema is empty in a name such as master..sysdatabases, which is accepted. The sys
        // schema counts only from major version 9.
        const std::string& schema = parts[parts.size() - 2];
        known = schema.empty() || equalsNoCase(schema, "dbo") ||
                (major >= 9 && equalsNoCase(schema, "sys"));
    }
    const std::string current = state_.currentDatabase(session_);
    if (known && parts.size() >= 3) {
        // From major version 9 the view can be reached through any existing database; before that
        // only master qualifies.
        const std::string& db = parts[parts.size() - 3];
        known = major >= 9 ? state_.canonicalName(db).has_value() : equalsNoCase(db, "master");
    } else if (known && major < 9) {
        known = equalsNoCase(current, "master"); // a real table of master only before 2005
    }
    // Only a four-part name has a server part, and it has to be this server's host.
    if (known && parts.size() == 4)
        known = equalsNoCase(parts[0], state_.server().host);
    if (!known) {
        raise(msg::invalidObject(s.from->written(), line));
        endStatement(depth, CmdSelect);
        return false; // name resolution errors end the batch
    }

    // Output columns: a catalogue column index, or -1 with a constant scalar.
    struct OutCol {
        int sys = -1;
        Column column;
        std::optional<Scalar> constant;
    };
    std::vector<OutCol> cols;
    for (const SelectItem& item : s.items) {
        if (item.kind == SelectItem::Star) {
            for (int c = 0; c < 12; ++c)
                cols.push_back({c, sysColumn(c, kSysColumns[c]), std::nullopt});
        } else if (item.kind == SelectItem::Column) {
            const int c = columnIndex(item.name);
            if (c < 0) {
                raise(msg::invalidColumn(item.name, line));
                endStatement(depth, CmdSelect);
                return false;
            }
            // Without an alias the heading is the catalogue spelling and not the one in the query,
            // so SELECT NAME is announced as "name".
            cols.push_back({c, sysColumn(c, item.alias.value_or(kSysColumns[c])), std::nullopt});
        } else {
            SelectStatement one;
            one.items = {item};
            // Constants reuse the scalar path's typing through a one-row evaluation.
            Scalar sc;
            sc.column.name = item.alias.value_or("");
            // Fewer than ten digits means at most 999999999, which fits a four-byte integer. So 42
            // becomes a non-null Int, while 1234567890 and 1.5 are sent as text by the next
            // branch.
            if (item.kind == SelectItem::Literal && item.literal.kind == SqlToken::Number &&
                item.literal.text.find('.') == std::string::npos && item.literal.text.size() < 10) {
                sc.kind = Scalar::Integer;
                sc.number = std::stoll(item.literal.text);
                sc.column.type = ColumnType::Int;
                sc.column.nullable = false;
            } else if (item.kind == SelectItem::Literal) {
                sc.text = item.literal.text;
                sc.column.type = ColumnType::NVarChar;
                // The size is two bytes per UTF-16 unit, with a minimum of 2 so that an empty
                // literal still gets a non-zero width.
                sc.column.maxBytes =
                    static_cast<uint16_t>(std::max<size_t>(2, 2 * utf16Length(sc.text)));
            } else {
                // Global variables and functions aren't evaluated next to a FROM clause; they are
                // answered as invalid columns.
                raise(msg::invalidColumn(item.name, line));
                endStatement(depth, CmdSelect);
                return false;
            }
            cols.push_back({-1, sc.column, sc});
        }
    }

    std::vector<SysdatabasesRow> rows = state_.sysdatabases();
    // Sorting works on indices and leaves the rows in place. The indices start as 0, 1, 2 and so
    // on, so without ORDER BY the rows keep the order the state gave them.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (!s.orderBy.empty()) {
        struct Key {
            int sys;
            bool desc;
        };
        std::vector<Key> keys;
        for (const OrderItem& o : s.orderBy) {
            int c = -1;
            if (o.ordinal) {
                // Ordinals count from 1, so ORDER BY 2 refers to cols[1], and a number beyond the
                // select list is an error.
                if (o.ordinal < 1 || o.ordinal > static_cast<int>(cols.size())) {
                    raise(msg::orderByOutOfRange(o.ordinal, line));
                    endStatement(depth, CmdSelect);
                    return false;
                }
                c = cols[o.ordinal - 1].sys;
            } else {
                // Output headings are tried before catalogue names, so an alias wins: SELECT dbid
                // AS name ORDER BY name sorts by dbid. If a heading occurs twice, the last one
                // counts. The catalogue lookup afterwards also allows sorting by a column that
                // isn't selected.
                for (const OutCol& oc : cols)
                    if (equalsNoCase(oc.column.name, o.column))
                        c = oc.sys;
                if (c < 0)
                    c = columnIndex(o.column);
                if (c < 0) {
                    raise(msg::invalidColumn(o.column, line));
                    endStatement(depth, CmdSelect);
                    return false;
                }
            }
            // The index is still -1 only when an ordinal points to a constant. That value is the
            // same in each row and can't affect the order, so no key is added.
            if (c >= 0)
                keys.push_back({c, o.descending});
        }
        // Gives the numeric sort value of a column. The columns that fall to the default are
        // written with the same value in each row, so comparing them as 0 leaves the order to the
        // next key.
        auto value = [&](const SysdatabasesRow& r, int c) -> int64_t {
            switch (c) {
            case Dbid:
                return r.dbid;
            case Status:
                return r.status;
            case Status2:
                return r.status2;
            case Crdate:
                // A datetime day has 300 * 86400 = 25920000 ticks, which is below the factor of
                // 100000000. The day therefore decides first and the ticks only break ties within
                // it.
                return static_cast<int64_t>(r.crdateDays) * 100000000 + r.crdateTicks;
            default:
                return 0;
            }
        };
        // Being stable, the sort keeps the state's order for rows that are equal in all keys. The
        // comparator must return false for such rows, also for descending keys, or it would not be
        // a valid ordering.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            for (const Key& k : keys) {
                int cmp = 0;
                // Names compare without regard to case. Filename is sorted by the database name
                // too, not by the path that is written out.
                if (k.sys == Name || k.sys == Filename) {
                    const std::string fa = foldCase(rows[a].name), fb = foldCase(rows[b].name);
                    cmp = fa < fb ? -1 : (fa > fb ? 1 : 0);
                } else {
                    const int64_t va = value(rows[a], k.sys), vb = value(rows[b], k.sys);
                    cmp = va < vb ? -1 : (va > vb ? 1 : 0);
                }
                if (cmp != 0)
                    return k.desc ? cmp > 0 : cmp < 0;
            }
            return false;
        });
    }

    std::vector<Column> meta;
    for (const OutCol& c : cols)
        meta.push_back(c.column);
    out_.colMetadata(meta);

    const auto& v = state_.server().versionParts;
    // Comes out as ten times the major version: 80 for major 8, 110 for major 11.
    const int cmptlevel = v[0] >= 11 ? v[0] * 10 : (v[0] == 8 ? 80 : v[0] * 10);
    // Picked by major version, and for major 10 also by the minor one: 10.50 gives 661 and 10.0
    // gives 655. From major 11 it is computed, so major 13 gives 706 + 2 * 76 = 858.
    const int dbVersion = v[0] == 8    ? 539
                          : v[0] == 9  ? 611
                          : v[0] == 10 ? (v[1] >= 50 ? 661 : 655)
                                       : 706 + (v[0] - 11) * 76;
    // The directory layout depends on the major version. For 10.50 with instance MSSQLSERVER the
    // part after the product folder is MSSQL10_50.MSSQLSERVER, while other versions from 10 on
    // leave out the "_50".
    std::string dataDir;
    if (v[0] == 8)
        dataDir = "C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\";
    else if (v[0] == 9)
        dataDir = "C:\\Program Files\\Microsoft SQL Server\\MSSQL.1\\MSSQL\\Data\\";
    else
        dataDir = "C:\\Program Files\\Microsoft SQL Server\\MSSQL" + std::to_string(v[0]) +
                  (v[0] == 10 && v[1] == 50 ? "_50" : "") + "." + state_.server().instance +
                  "\\MSSQL\\DATA\\";
    // Every row reports this same one-byte sid.
    static const std::string sidSa("\x01", 1);
    std::string fileName;
    for (size_t idx : order) {
        const SysdatabasesRow& r = rows[idx];
        out_.beginRow();
        // Rows carry no column types of their own, so the values must follow the order and widths
        // announced in the metadata, or the client would misread the rest of the stream.
        for (const OutCol& c : cols) {
            if (c.constant) {
                if (c.constant->kind == Scalar::Integer)
                    out_.intValue(4, c.constant->number);
                else
                    out_.nvarcharValue(c.constant->text);
                continue;
            }
            switch (c.sys) {
            case Name:
                out_.nvarcharValue(r.name);
                break;
            case Dbid:
                out_.intValue(2, r.dbid);
                break;
            case Sid:
                out_.varbinaryValue(sidSa);
                break;
            case Mode:
                out_.intValue(2, 0);
                break;
            case Status:
                out_.intValue(4, r.status);
                break;
            case Status2:
                out_.intValue(4, r.status2);
                break;
            case Crdate:
                out_.datetimeValue(std::make_pair(r.crdateDays, r.crdateTicks));
                break;
            case Reserved:
                out_.datetimeValue(std::make_pair(0, 0u));
                break;
            case Category:
                out_.intValue(4, 0);
                break;
            case Cmptlevel:
                out_.intValue(1, cmptlevel);
                break;
            case Filename:
                // The databases with ids 1 to 4 have fixed file names, so id 4 gives MSDBData.mdf;
                // others use their own name, so a database called Sales gives Sales.mdf.
                fileName = dataDir;
                if (r.dbid == 1)
                    fileName += "master.mdf";
                else if (r.dbid == 2)
                    fileName += "tempdb.mdf";
                else if (r.dbid == 3)
                    fileName += "model.mdf";
                else if (r.dbid == 4)
                    fileName += "MSDBData.mdf";
                else
                    fileName += r.name + ".mdf";
                out_.nvarcharValue(fileName);
                break;
            case Version:
                out_.intValue(2, dbVersion);
                break;
            }
        }
    }
    endStatement(depth, CmdSelect, rows.size());
    return true;
}

std::string BatchExecutor::versionText() const {
    const ServerSpec& sv = state_.server();
    const auto& v = sv.versionParts;
    if (v[0] == 8)
        return "Microsoft SQL Server  2000 - " + sv.version +
               " (Intel X86) \n\tMay  3 2005 23:18:38 \n\tCopyright (c) 1988-2003 Microsoft "
               "Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n";
    if (v[0] == 9)
        return "Microsoft SQL Server 2005 - " + sv.version +
               " (Intel X86) \n\tDec 10 2010 10:56:29 \n\tCopyright (c) 1988-2005 Microsoft "
               "Corporation\n\tStandard Edition on Windows NT 5.2 (Build 3790: Service Pack 2)\n";
    std::string product;
    if (v[0] == 10)
        product = v[1] >= 50 ? "2008 R2" : "2008";
    else
        product = std::to_string(v[0] == 11   ? 2012
                                 : v[0] == 12 ? 2014
                                 : v[0] == 13 ? 2016
                                 : v[0] == 14 ? 2017
                                 : v[0] == 15 ? 2019
                                              : 2022);
    std::string level = "RTM";
    // The thresholds are tested from high to low, and only for 10.50: build 4000 gives SP2, 2500
    // gives SP1 and 1600 stays RTM. Other versions report RTM.
    if (v[0] == 10 && v[1] >= 50)
        level = v[2] >= 6000 ? "SP3" : v[2] >= 4000 ? "SP2" : v[2] >= 2500 ? "SP1" : "RTM";
    return "Microsoft SQL Server " + product + " (" + level + ") - " + sv.version +
           " (X64) \n\tJun 11 2012 16:41:53 \n\tCopyright (c) Microsoft Corporation\n\tStandard "
           "Edition (64-bit) on Windows NT 6.1 <X64> (Build 7601: Service Pack 1)\n";
}

// Answers a SELECT without FROM as a single row. Every item is evaluated before anything is
// written, so an error in the last item leaves no partial result set. Errors close the statement
// but return true, so unlike in selectSysdatabases the batch goes on.
bool BatchExecutor::selectScalars(const SelectStatement& s, int line, int depth) {
    std::vector<Scalar> values;
    const ServerSpec& sv = state_.server();
    for (const SelectItem& item : s.items) {
        Scalar sc;
        // These are the defaults for a text value; the cases below override only what differs.
        sc.column.name = item.alias.value_or("");
        sc.column.type = ColumnType::NVarChar;
        sc.column.maxBytes = 256;
        switch (item.kind) {
        case SelectItem::Star:
            raise({263, 16, 1, "Must specify table to select from.", {}, line});
            endStatement(depth, CmdSelect);
            return true;
        case SelectItem::Column:
            raise(msg::invalidColumn(item.name, line));
            endStatement(depth, CmdSelect);
            return true;
        case SelectItem::GlobalVariable: {
            const std::string v = foldCase(item.name);
            if (v == "@@version") {
                sc.text = versionText();
                // A lower bound and not a limit, as the width is raised after the switch if the
                // text is longer.
                sc.column.maxBytes = 600;
            } else if (v == "@@spid") {
                sc.kind = Scalar::Integer;
                sc.number = session_.spid;
                sc.bytes = 2;
            } else if (v == "@@servername") {
                // The default instance is known by the host name alone. A named instance is
                // appended after a backslash, so host H with instance X reads H\X.
                sc.text = sv.instance == "MSSQLSERVER" ? sv.host : sv.host + "\\" + sv.instance;
            } else if (v == "@@servicename") {
                sc.text = sv.instance;
            } else if (v == "@@language") {
                sc.text = "us_english";
            } else if (v == "@@trancount" || v == "@@rowcount" || v == "@@error") {
                // These three read 0 whatever ran before.
                sc.kind = Scalar::Integer;
                sc.number = 0;
            } else if (v == "@@textsize") {
                sc.kind = Scalar::Integer;
                sc.number = textSize_;
            } else if (v == "@@max_precision") {
                sc.kind = Scalar::Integer;
                sc.number = 38;
                sc.bytes = 1;
            } else {
                raise(msg::mustDeclare(item.name, line));
                endStatement(depth, CmdSelect);
                return true;
            }
            break;
        }
        case SelectItem::Function: {
            const std::string f = foldCase(item.name);
            // Gives no value for a missing argument. The branches that dereference the result have
            // checked the argument count first.
            auto argText = [&](size_t i) -> std::optional<std::string> {
                if (i >= item.args.size())
                    return std::nullopt;
                return item.args[i].text;
            };
            if (f == "serverproperty" && item.args.size() == 1) {
                sc.kind = Scalar::Variant;
                sc.column.type = ColumnType::Variant;
                // Each property is sent as text inside a variant, even a numeric one such as
                // engineedition. The default instance has no instance name, so instancename fails
                // its condition there, matches nothing further and ends as null, just like an
                // unknown property.
                const std::string p = foldCase(*argText(0));
                if (p == "productversion")
                    sc.text = sv.version;
                else if (p == "productlevel")
                    sc.text =
                        (sv.major() == 10 && sv.versionParts[1] >= 50 && sv.versionParts[2] >= 6000
                             ? "SP3"
                             : "RTM");
                else if (p == "edition")
                    sc.text = "Standard Edition (64-bit)";
                else if (p == "servername")
                    sc.text = sv.instance == "MSSQLSERVER" ? sv.host : sv.host + "\\" + sv.instance;
                else if (p == "machinename")
                    sc.text = sv.host;
                else if (p == "instancename" && sv.instance != "MSSQLSERVER")
                    sc.text = sv.instance;
                else if (p == "collation")
                    sc.text = sv.collation;
                else if (p == "engineedition")
                    sc.text = "2";
                else
                    sc.kind = Scalar::Null;
            } else if (f == "db_name" && item.args.size() <= 1) {
                if (item.args.empty()) {
                    sc.text = state_.currentDatabase(session_);
                } else {
                    // An argument that isn't a number is read as id 0; an id without a database
                    // gives null.
                    auto name = state_.nameOfDbid(std::atoi(argText(0)->c_str()));
                    if (name)
                        sc.text = *name;
                    else
                        sc.kind = Scalar::Null;
                }
            } else if (f == "db_id" && item.args.size() <= 1) {
                sc.kind = Scalar::Integer;
                sc.bytes = 2;
                // Without an argument the current database is looked up by its own name.
                const std::string name =
                    item.args.empty() ? state_.currentDatabase(session_) : *argText(0);
                bool found = false;
                for (const auto& r : state_.sysdatabases())
                    if (equalsNoCase(r.name, name)) {
                        sc.number = r.dbid;
                        found = true;
                    }
                if (!found)
                    sc.kind = Scalar::Null;
            } else if ((f == "suser_sname" || f == "suser_name" || f == "system_user") &&
                       item.args.empty()) {
                sc.text = session_.user;
            } else if (f == "user_name" && item.args.empty()) {
                sc.text = "dbo";
            } else {
                raise(msg::unknownFunction(item.name, line));
                endStatement(depth, CmdSelect);
                return true;
            }
            break;
        }
        case SelectItem::Literal: {
            // Literals take one of three forms. Whole numbers of up to nine digits become
            // integers. Plain ASCII strings become varchar at one byte per character, so 'abc' is
            // announced with 3 bytes and an empty string with 1. What remains, such as national
            // strings, decimals and longer numbers, is sent as nvarchar text: 1.5 takes 6 bytes.
            const SqlToken& t = item.literal;
            if (t.kind == SqlToken::Number && t.text.find('.') == std::string::npos &&
                t.text.size() < 10) {
                sc.kind = Scalar::Integer;
                sc.number = std::stoll(t.text);
                sc.column.nullable = false;
            } else if (t.kind == SqlToken::String && isAscii(t.text)) {
                sc.text = t.text;
                sc.column.type = ColumnType::VarChar;
                sc.column.maxBytes = static_cast<uint16_t>(
                    std::max<size_t>(1, std::min<size_t>(t.text.size(), 8000)));
                sc.column.nullable = false;
            } else if (t.kind == SqlToken::Variable) {
                raise(msg::mustDeclare(t.text, line));
                endStatement(depth, CmdSelect);
                return true;
            } else {
                sc.text = t.text;
                sc.column.maxBytes =
                    static_cast<uint16_t>(std::clamp<size_t>(2 * utf16Length(t.text), 2, 8000));
                sc.column.nullable = false;
            }
            break;
        }
        }
        // The type follows from the width here, so the cases above only have to set bytes.
        if (sc.kind == Scalar::Integer) {
            sc.column.type = sc.bytes == 1   ? ColumnType::TinyInt
                             : sc.bytes == 2 ? ColumnType::SmallInt
                                             : ColumnType::Int;
        }
        // The announced width has to cover the value. A name of 200 UTF-16 units needs 400 bytes
        // and lifts the default of 256 to 400; 8000 is the upper limit.
        if (sc.kind == Scalar::Text && sc.column.type == ColumnType::NVarChar)
            sc.column.maxBytes = std::max<uint16_t>(
                sc.column.maxBytes,
                static_cast<uint16_t>(std::min<size_t>(8000, 2 * utf16Length(sc.text))));
        values.push_back(sc);
    }
    std::vector<Column> meta;
    for (const Scalar& v : values)
        meta.push_back(v.column);
    out_.colMetadata(meta);
    out_.beginRow();
    for (const Scalar& v : values) {
        switch (v.kind) {
        case Scalar::Integer:
            out_.intValue(v.bytes, v.number);
            break;
        case Scalar::Variant:
            out_.variantNVarChar(v.text);
            break;
        case Scalar::Null:
            // A null has to be written in the encoding of the type already announced for the
            // column, since each type marks null in its own way.
            if (v.column.type == ColumnType::Variant)
                out_.variantNVarChar(std::nullopt);
            else if (v.column.type == ColumnType::SmallInt || v.column.type == ColumnType::Int)
                out_.intValue(v.bytes, std::nullopt);
            else
                out_.nvarcharValue(std::nullopt);
            break;
        case Scalar::Text:
            if (v.column.type == ColumnType::VarChar)
                out_.varcharValue(v.text);
            else
                out_.nvarcharValue(v.text);
            break;
        }
    }
    endStatement(depth, CmdSelect, 1);
    return true;
}

// ---- USE ---------------------------------------------------------------------------------

void BatchExecutor::use(const UseStatement& s, int depth) {
    // Has to be read before enter, which changes the session's database; the change notice needs
    // the old name as well as the new one.
    const std::string old = state_.currentDatabase(session_);
    std::string db = s.database;
    switch (state_.enter(session_, db)) {
    case ServerState::EnterResult::Missing:
        raise(msg::databaseNotFound(s.database, state_.server().major()));
        break;
    case ServerState::EnterResult::Busy:
        raise(msg::singleUserInUse(db));
        break;
    case ServerState::EnterResult::Ok:
        // Type 1 is the TDS notice for a changed database, which lets the client track its current
        // database without reading the message text.
        out_.envChange(1, db, old);
        raise(msg::changedDatabase(db));
        break;
    }
    endStatement(depth, 0);
}

// ---- EXEC --------------------------------------------------------------------------------

void BatchExecutor::exec(const ExecStatement& s, int line, int depth) {
    // Dynamic SQL runs one level deeper, so its statements close with in-procedure tokens and the
    // EXEC itself adds one token at its own level. An error inside marks the inner statement only.
    if (s.dynamicSql) {
        runBatch(*s.dynamicSql, depth + 1);
        endStatement(depth, CmdExecute);
        return;
    }
    const auto& parts = s.procedure.parts;
    const std::string proc = foldCase(parts.back());
    bool qualifierOk = true;
    // Reads the qualifiers from the right, like selectSysdatabases: schema, then database, then
    // server. A qualifier that doesn't fit makes the call fail as an unknown procedure.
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
    // On a server without sp_dboption the call falls through to the same "not found" answer as any
    // unknown name.
    if (qualifierOk && proc == "sp_dboption" && state_.server().hasDboption()) {
        status = spDboption(s.arguments, line);
    } else if (qualifierOk && proc == "sp_msforeachtable") {
        status = spMsforeachtable(s.arguments, line, depth);
    } else {
        raise(msg::procedureNotFound(s.procedure.written(), line));
        endStatement(depth, CmdExecute);
        return;
    }
    // A top-level call ends with a return status and a DONEPROC instead of a plain DONE, so it
    // repeats the steps of endStatement by hand. The offset must be taken after the return status
    // and right before the token, or run would clear More in the wrong place. Nested calls send no
    // return status.
    if (depth == 0) {
        out_.returnStatus(status);
        uint16_t st = done::More | (statementFailed_ ? done::Error : 0);
        lastTopLevelDone_ = out_.size();
        out_.done(token::DoneProc, st, CmdExecute, 0);
        statementFailed_ = false;
    } else {
        endStatement(depth, CmdExecute);
    }
}

// Sends the list of databases that accompanies the unknown-database error. It writes its closing
// token directly and not through endStatement, because that would use up the error flag before the
// closing token of the EXEC can report it.
void BatchExecutor::availableDatabases() {
    out_.colMetadata({{"Available databases:", ColumnType::NVarChar, 256, true}});
    const auto rows = state_.sysdatabases();
    for (const auto& r : rows) {
        out_.beginRow();
        out_.nvarcharValue(r.name);
    }
    out_.done(token::DoneInProc, done::More | done::Count, CmdSelect, rows.size());
}

// How many arguments have a value decides the action: with no database it lists the settable
// options, with a database alone those that are on, with an option its current setting, and with a
// value it changes the setting. Returns 0 for success and 1 for failure, which exec passes on as
// the return status at top level.
int BatchExecutor::spDboption(const std::vector<ProcArgument>& args, int line) {
    static const std::array<const char*, 16> options = {"ANSI null default",
                                                        "ANSI nulls",
                                                        "ANSI padding",
                                                        "ANSI warnings",
                                                        "arithabort",
                                                        "auto create statistics",
                                                        "auto update statistics",
                                                        "autoclose",
                                                        "autoshrink",
                                                        "concat null yields null",
                                                        "cursor close on commit",
                                                        "db chaining",
                                                        "dbo use only",
                                                        "default to local cursor",
                                                        "merge publish",
                                                        "single user"};
    std::optional<std::string> db, opt, value;
    size_t position = 0;
    for (const ProcArgument& a : args) {
        // An argument given as DEFAULT or NULL is treated as if it had been left out.
        std::optional<std::string> v;
        if (!(a.value.is("default") || a.value.is("null")))
            v = a.value.text;
        std::string name = foldCase(a.name);
        // Unnamed arguments get their name from their position, and named ones also advance that
        // position. From the fourth on they count as @reserved, which is accepted and ignored; the
        // check after the loop limits the total to four.
        if (name.empty())
            name = position == 0   ? "@dbname"
                   : position == 1 ? "@optname"
                   : position == 2 ? "@optvalue"
                                   : "@reserved";
        ++position;
        if (name == "@dbname")
            db = v;
        else if (name == "@optname")
            opt = v;
        else if (name == "@optvalue")
            value = v;
        else if (name != "@reserved") {
            raise(
                {8145, 16, 1, a.name + " is not a parameter for procedure sp_dboption.", {}, line});
            return 1;
        }
    }
    if (position > 4) {
        raise({8144, 16, 2, "Procedure or function sp_dboption has too many arguments specified.",
               "sp_dboption", 0});
        return 1;
    }
    if (!db) {
        out_.colMetadata({{"Settable database options:", ColumnType::VarChar, 35, true}});
        for (const char* o : options) {
            out_.beginRow();
            out_.varcharValue(std::string_view(o));
        }
        out_.done(token::DoneInProc, done::More | done::Count, CmdSelect, options.size());
        return 0;
    }
    auto canonical = state_.canonicalName(*db);
    if (!canonical) {
        raise(msg::dboptionNoDatabase(*db, state_.server().major()));
        raise({0, 0, 1, " ", "sp_dboption", 1});
        availableDatabases();
        return 1;
    }
    // Of all the options, only "single user" is read from the server state.
    const bool single = state_.userAccess(*canonical) == std::optional<std::string>("SINGLE_USER");
    if (!opt) {
        out_.colMetadata({{"The following options are set:", ColumnType::VarChar, 35, true}});
        // The two statistics options are always reported as on, which agrees with the answer for a
        // single option further down.
        std::vector<std::string> set = {"auto create statistics", "auto update statistics"};
        if (single)
            set.push_back("single user");
        for (const auto& o : set) {
            out_.beginRow();
            out_.varcharValue(o);
        }
        out_.done(token::DoneInProc, done::More | done::Count, CmdSelect, set.size());
        return 0;
    }
    // Any unique part of an option name selects it; an exact name always wins.
    std::vector<std::string> hits;
    // Collects the options that contain the given text: "single" finds one, while "auto" finds
    // four and is rejected as not unique. An exact match replaces whatever was collected and stops
    // the search.
    for (const char* o : options) {
        if (equalsNoCase(o, *opt)) {
            hits = {o};
            break;
        }
        if (containsNoCase(o, *opt))
            hits.push_back(o);
    }
    if (hits.empty()) {
        raise(msg::dboptionUnknownOption(*opt));
        return 1;
    }
    if (hits.size() > 1) {
        raise({15242, 16, 1, "Database option '" + *opt + "' is not unique.", "sp_dboption", 1});
        return 1;
    }
    const std::string option = hits[0];
    if (!value) {
        out_.colMetadata({{"OptionName", ColumnType::VarChar, 35, true},
                          {"CurrentSetting", ColumnType::VarChar, 3, true}});
        out_.beginRow();
        out_.varcharValue(option);
        // Must stay in step with the list of set options above, so that both forms of the call
        // give the same answer.
        const bool on = option == "single user" ? single
                                                : option == "auto create statistics" ||
                                                      option == "auto update statistics";
        out_.varcharValue(on ? "ON" : "OFF");
        out_.done(token::DoneInProc, done::More | done::Count, CmdSelect, 1);
        return 0;
    }
    const std::string v = foldCase(*value);
    // Checked before the database, so a bad value for master gets the usage message and not the
    // one about master.
    if (v != "true" && v != "false" && v != "on" && v != "off") {
        raise(msg::dboptionUsage());
        return 1;
    }
    // Comes before the shortcut for options without effect, so master refuses each of them and not
    // only "single user".
    if (equalsNoCase(*canonical, "master")) {
        raise(msg::dboptionMaster(option));
        return 1;
    }
    if (option != "single user")
        return 0; // the other options change nothing this tool looks at
    const bool on = v == "true" || v == "on";
    // Switching off something that isn't on is a success without a change. Going on would set
    // MULTI_USER and so alter a database that is in some other access mode.
    if (!on && !single)
        return 0;
    // The last argument is false, so other sessions are not forced out; if they are in the way,
    // the call fails with the three messages below.
    AccessOutcome r =
        state_.setAccess(session_, *canonical, on ? "SINGLE_USER" : "MULTI_USER", false);
    if (r.status == AccessOutcome::OthersPresent) {
        ServerMessage busy = msg::othersUsingDatabase(r.database);
        busy.procName = "sp_dboption";
        ServerMessage failed = msg::alterFailed();
        failed.procName = "sp_dboption";
        raise(busy);
        raise(failed);
        raise(msg::dboptionFailed());
        return 1;
    }
    return 0;
}

// Binds the arguments, runs the precommand once, then up to three commands for each table of the
// current database, then the postcommand once. Only a bad argument list returns 1; errors in the
// commands show in their own closing tokens and don't stop the loop.
int BatchExecutor::spMsforeachtable(const std::vector<ProcArgument>& args, int line, int depth) {
    // The positions are used as fixed indices into values below: 0, 2 and 3 are the commands, 1
    // the placeholder, 5 and 6 the commands run before and after the loop. Reordering this list
    // would break those uses.
    static const std::array<const char*, 7> params = {"@command1",   "@replacechar", "@command2",
                                                      "@command3",   "@whereand",    "@precommand",
                                                      "@postcommand"};
    std::array<std::optional<std::string>, 7> values;
    size_t position = 0;
    for (const ProcArgument& a : args) {
        size_t index = position;
        if (!a.name.empty()) {
            // The array size serves as the mark for "no such parameter" until a name matches.
            index = params.size();
            for (size_t i = 0; i < params.size(); ++i)
                if (equalsNoCase(a.name, params[i]))
                    index = i;
            if (index == params.size()) {
                raise({8145,
                       16,
                       1,
                       a.name + " is not a parameter for procedure sp_MSforeachtable.",
                       {},
                       line});
                return 1;
            }
        } else if (index >= params.size()) {
            raise({8144, 16, 2,
                   "Procedure or function sp_MSforeachtable has too many arguments specified.",
                   "sp_MSforeachtable", 0});
            return 1;
        }
        ++position;
        if (!(a.value.is("default") || a.value.is("null")))
            values[index] = a.value.text;
    }
    if (!values[0]) {
        raise({201,
               16,
               4,
               "Procedure or function 'sp_MSforeachtable' expects parameter '@command1', which was "
               "not supplied.",
               {},
               line});
        return 1;
    }
    // Only the first byte of a given placeholder counts, and an empty one falls back to "?". It
    // must not be empty, since the substitution loop would then match everywhere and its index
    // step would wrap around.
    const std::string replace = values[1] && !values[1]->empty() ? values[1]->substr(0, 1) : "?";
    if (values[5])
        runBatch(*values[5], depth + 1);
    // Read after the precommand, because a USE in it acts on this same session and so decides
    // whose tables are visited.
    const std::string db = state_.currentDatabase(session_);
    for (const auto& [schema, table] : state_.tablesOf(db)) {
        // Closing brackets inside a name are doubled to keep it a valid identifier: schema dbo
        // with table a]b gives [dbo].[a]]b].
        const std::string name =
            "[" + replaceAll(schema, "]", "]]") + "].[" + replaceAll(table, "]", "]]") + "]";
        // All commands run for one table before the next table starts.
        for (int c : {0, 2, 3}) {
            if (!values[c])
                continue;
            const std::string& command = *values[c];
            std::string text;
            for (size_t i = 0; i < command.size(); ++i) {
                if (command.compare(i, replace.size(), replace) != 0) {
                    text += command[i];
                    continue;
                }
                // The character just before the placeholder decides the quoting. After a quote,
                // the quotes in the name are doubled, so '?' with table it's gives
                // '[dbo].[it''s]'. After an opening bracket, closing brackets are doubled, so [?]
                // with table t gives [[dbo]].[t]]]. Elsewhere the name goes in as it is.
                if (i > 0 && command[i - 1] == '\'')
                    text += replaceAll(name, "'", "''");
                else if (i > 0 && command[i - 1] == '[')
                    text += replaceAll(name, "]", "]]");
                else
                    text += name;
                // The loop header adds the remaining one, so a one-character placeholder needs no
                // extra step.
                i += replace.size() - 1;
            }
            // Each command runs as its own dynamic batch; faults can target one table's command.
            if (!applyFaults(text, depth + 1, 1)) {
                // The failed command still needs its closing token; the other commands and tables
                // carry on.
                endStatement(depth + 1, 0);
                continue;
            }
            runBatch(text, depth + 1);
        }
    }
    if (values[6])
        runBatch(*values[6], depth + 1);
    return 0;
}

// ---- ALTER DATABASE ----------------------------------------------------------------------

void BatchExecutor::alterDatabase(const AlterDatabaseStatement& s, int depth) {
    // Resolving the name comes first, so the later steps use the server's own spelling. Failures
    // are reported in pairs, the specific reason first and then the general message that the ALTER
    // failed.
    auto canonical = state_.canonicalName(s.database);
    if (!canonical) {
        raise(msg::alterNoDatabase(s.database));
        raise(msg::alterFailed());
        endStatement(depth, 0);
        return;
    }
    // master accepts only MULTI_USER.
    if (s.mode != "MULTI_USER" && equalsNoCase(*canonical, "master")) {
        raise({5058, 16, 5, "Option '" + s.mode + "' cannot be set in database 'master'.", {}, 1});
        raise(msg::alterFailed());
        endStatement(depth, 0);
        return;
    }
    int waitedMs = 0;
    for (;;) {
        // Worked out anew in each round. An immediate rollback forces the others out on the first
        // try. A rollback after 1 second tries without force until ten sleeps of 100 ms have
        // brought waitedMs to 1000, and then forces.
        const bool force = s.termination == AlterDatabaseStatement::RollbackImmediate ||
                           (s.termination == AlterDatabaseStatement::RollbackAfter &&
                            waitedMs >= s.seconds * 1000);
        AccessOutcome r = state_.setAccess(session_, *canonical, s.mode, force);
        if (r.status == AccessOutcome::Ok) {
            // The rollback message is sent only if sessions really were disconnected.
            if (r.disconnected > 0)
                raise(msg::rollingBack());
            break;
        }
        // NO_WAIT gives up at the first refusal, while the other forms go on to the sleep below.
        if (s.termination == AlterDatabaseStatement::NoWait) {
            raise(msg::othersUsingDatabase(r.database));
            raise(msg::alterFailed());
            break;
        }
        // Without a termination clause the server waits for the others to leave.
        if (!sleep_(100))
            throw Cancelled{};
        waitedMs += 100;
    }
    endStatement(depth, 0);
}

// ---- DBCC --------------------------------------------------------------------------------

void BatchExecutor::dbcc(const DbccStatement& s, int depth) {
    // An absent or different option means a check without repair. The comparisons are exact, so
    // they rely on the option being in upper case.
    RepairLevel repair = RepairLevel::None;
    if (s.option == "REPAIR_REBUILD")
        repair = RepairLevel::Rebuild;
    else if (s.option == "REPAIR_FAST")
        repair = RepairLevel::Fast;
    else if (s.option == "REPAIR_ALLOW_DATA_LOSS")
        repair = RepairLevel::AllowDataLoss;
    const bool noIndex = s.option == "NOINDEX";

    if (s.command == "CHECKDB") {
        std::string db;
        // A missing target and id 0 both mean the current database. Another number is looked up as
        // a database id, and anything else is taken as a name that checkDatabase has to verify.
        if (!s.target) {
            db = state_.currentDatabase(session_);
        } else if (s.target->kind == SqlToken::Number) {
            const int id = std::atoi(s.target->text.c_str());
            if (id == 0) {
                db = state_.currentDatabase(session_);
            } else if (auto name = state_.nameOfDbid(id)) {
                db = *name;
            } else {
                raise(msg::dbccNoDatabaseId(id));
                endStatement(depth, 0);
                return;
            }
        } else {
            db = s.target->text;
        }
        CheckOutcome c = state_.checkDatabase(session_, db, repair, noIndex);
        switch (c.status) {
        case CheckOutcome::Missing:
            raise(msg::dbccNoDatabase(db));
            break;
        case CheckOutcome::NotSingleUser:
            raise(msg::repairNeedsSingleUser());
            break;
        case CheckOutcome::Busy:
            raise(msg::singleUserInUse(c.database));
            break;
        case CheckOutcome::Ok:
            reportCheck(c, false, repair, s.option, s.noInfoMessages);
            break;
        }
        endStatement(depth, 0);
        return;
    }
    if (s.command == "CHECKTABLE") {
        // The table name may itself be a quoted multi-part name inside the string.
        std::vector<std::string> parts;
        // A string target is split into name parts by lexing its contents. expectName makes names
        // and dots alternate: 'db..t' gives db, an empty schema and t. Two names in a row, other
        // symbols, a trailing dot or an empty string make the name invalid and clear the parts.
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
            // An unquoted target is a single name; a number matches neither branch, leaves the
            // parts empty and ends as an unknown table.
            parts.push_back(s.target->text);
        }
        // The error quotes the target as the user wrote it, not the parts taken from it.
        const std::string shown = s.target->text;
        std::string schema, table;
        // At most database, schema and table are accepted, and a database part must name the
        // current one.
        bool resolvable = !parts.empty() && parts.size() <= 3;
        if (resolvable) {
            table = parts.back();
            if (parts.size() >= 2)
                schema = parts[parts.size() - 2];
            if (parts.size() == 3 && !equalsNoCase(parts[0], state_.currentDatabase(session_)))
                resolvable = false;
        }
        CheckOutcome c;
        if (resolvable)
            c = state_.checkTable(session_, schema, table, repair, noIndex);
        // The test on resolvable comes first because c was never filled in when the name could not
        // be resolved.
        if (!resolvable || c.status == CheckOutcome::Missing) {
            raise(msg::dbccNoTable(shown));
        } else if (c.status == CheckOutcome::NotSingleUser) {
            raise(msg::repairNeedsSingleUser());
        } else {
            reportCheck(c, true, repair, s.option, s.noInfoMessages);
        }
        endStatement(depth, 0);
        return;
    }
    raise(msg::dbccIncorrect());
    endStatement(depth, 0);
}

// Writes the report of a finished check: headings, a section for each object, totals, a hint on
// the repair needed, and the closing message. The lambdas share the counters, so the sections must
// run before the totals are written. The info helper drops its message when informational output
// is off, so whatever has to appear regardless goes straight to raise.
void BatchExecutor::reportCheck(const CheckOutcome& c, bool table, RepairLevel repair,
                                const std::string& option, bool noInfo) {
    const int major = state_.server().major();
    const bool modern = major >= 9;
    const std::string command = table ? "CHECKTABLE" : "CHECKDB";
    const bool reportRepaired = state_.server().reportRepairedErrors;
    auto info = [&](ServerMessage m) {
        if (!noInfo)
            raise(std::move(m));
    };
    // Filled by objectSection: errors still present and errors repaired by this run.
    int remaining = 0, fixed = 0;
    // Set by objectErrors and used for the choice of repair level at the end.
    bool unrepairableLeft = false;

    // Reports the damage of one object and returns its number of errors: 1 for repairable damage,
    // 2 for unrepairable, 0 for none. The count doesn't depend on whether the messages were shown.
    auto objectErrors = [&](const ObjectCheck& o) {
        const std::string qualified = o.schema + "." + o.name;
        // Three cases: repaired, left alone although a repair was asked for, and a plain check,
        // which adds nothing.
        const std::string suffix =
            o.repaired ? "\n\tThe error has been repaired."
            : repair != RepairLevel::None
                ? "\n\tThe repair level on the DBCC statement caused this repair to be bypassed."
                : "";
        // These numbers are derived from the object id, so the same table gives the same report
        // each time. Object id 100 gives page 153 + 100 % 97 = 156, shown as (1:156).
        const int64_t partition = 72057594038321152LL + (o.objectId % 100000) * 65536;
        const int64_t allocUnit = partition + 3997696;
        const std::string page = "(1:" + std::to_string(153 + o.objectId % 97) + ")";
        int errors = 0;
        if (o.damage == Damage::Repairable) {
            errors = 1;
            if (o.repaired)
                info({2592,
                      10,
                      1,
                      "Repair: The Nonclustered index successfully rebuilt for the object \"" +
                          qualified + ", IX_" + o.name + "\" in database \"" + c.database + "\".",
                      {},
                      1});
            // Errors that were repaired are left out unless the server is set to report them. If
            // they are reported, their severity of 16 marks the whole statement as failed even
            // though the repair worked.
            if (!o.repaired || reportRepaired)
                raise(
                    {8951,
                     16,
                     1,
                     "Table error: table '" + o.name + "' (ID " + std::to_string(o.objectId) +
                         "). Data row does not have a matching index row in the index 'IX_" +
                         o.name +
                         "' (ID 2). Possible missing or invalid keys for the index row matching:" +
                         suffix,
                     {},
                     1});
        } else if (o.damage == Damage::Unrepairable) {
            errors = 2;
            if (o.repaired)
                info({2592,
                      10,
                      1,
                      "Repair: The Clustered index successfully rebuilt for the object \"" +
                          qualified + "\" in database \"" + c.database + "\".",
                      {},
                      1});
            if (!o.repaired || reportRepaired) {
                // 2005 and later name partition and allocation unit, and word the texts a little
                // differently.
                const std::string ids =
                    "Object ID " + std::to_string(o.objectId) + ", index ID 0" +
                    (modern ? ", partition ID " + std::to_string(partition) + ", alloc unit ID " +
                                  std::to_string(allocUnit) + " (type In-row data)"
                            : std::string());
                const std::string gap = modern ? "  " : " ";
                const std::string buffer = modern ? "pBUF" : "bp";
                // This message and the next describe the same page, and they are the two errors
                // counted above.
                raise({8928,
                       16,
                       1,
                       ids + ": Page " + page + " could not be processed." + gap +
                           "See other errors for details." + suffix,
                       {},
                       1});
                raise({8939,
                       16,
                       98,
                       "Table error: " + ids + ", page " + page + ". Test (IS_OFF (BUF_IOERR, " +
                           buffer + "->bstat)) failed. Values are 12716041 and -4." + suffix,
                       {},
                       1});
            }
            if (!o.repaired)
                unrepairableLeft = true;
        }
        return errors;
    };

    auto objectSection = [&](const ObjectCheck& o, bool userTable) {
        // The heading includes the schema from major version 9 on and is the bare table name
        // before that.
        const std::string qualified = modern ? o.schema + "." + o.name : o.name;
        info(msg::dbccResultsFor(qualified));
        const int errors = objectErrors(o);
        // The page count is an estimate of 40 rows to a page plus one, so 100 rows give 3 pages.
        if (userTable)
            info(msg::dbccRows(o.rows, o.rows / 40 + 1, o.name));
        if (errors > 0) {
            const std::string counts = " 0 allocation errors and " + std::to_string(errors) +
                                       " consistency errors in table '" + o.name + "' (object ID " +
                                       std::to_string(o.objectId) + ").";
            // A repaired object gets a "found" and a "fixed" line, both suppressible. For one that
            // is still damaged the "found" line goes through raise, so it appears even without
            // informational messages.
            if (o.repaired) {
                info({8990, 10, 1, command + " found" + counts, {}, 1});
                info({8949, 10, 1, command + " fixed" + counts, {}, 1});
                fixed += errors;
            } else {
                raise({8990, 10, 1, command + " found" + counts, {}, 1});
                remaining += errors;
            }
        }
    };

    // The lines about the database as a whole belong to CHECKDB; a table check starts directly
    // with its object.
    if (!table) {
        info(msg::dbccResultsFor(c.database));
        if (modern)
            info({8954,
                  10,
                  1,
                  "CHECKDB found 0 allocation errors and 0 consistency errors not associated with "
                  "any single object.",
                  {},
                  1});
        if (c.databaseLevel)
            objectSection(*c.databaseLevel, false);
    }
    for (const ObjectCheck& o : c.objects)
        objectSection(o, true);

    if (!table) {
        const std::string counts = " 0 allocation errors and ";
        // The total includes the repaired errors: 2 remaining and 1 fixed are reported as 3 found.
        // It can be suppressed only when nothing remains.
        if (remaining > 0)
            raise({8989,
                   10,
                   1,
                   "CHECKDB found" + counts + std::to_string(remaining + fixed) +
                       " consistency errors in database '" + c.database + "'.",
                   {},
                   1});
        else
            info({8989,
                  10,
                  1,
                  "CHECKDB found" + counts + std::to_string(fixed) +
                      " consistency errors in database '" + c.database + "'.",
                  {},
                  1});
        if (fixed > 0)
            info({8912,
                  10,
                  1,
                  "CHECKDB fixed" + counts + std::to_string(fixed) +
                      " consistency errors in database '" + c.database + "'.",
                  {},
                  1});
    }
    // The hint appears only while errors remain. One unrepairable object is enough to raise the
    // level to repair_allow_data_loss.
    if (remaining > 0) {
        const std::string level = unrepairableLeft ? "repair_allow_data_loss" : "repair_rebuild";
        // For a table check the errors can only come from c.objects, so the list has at least one
        // entry when this is reached.
        std::string target =
            table ? c.database + "." + c.objects[0].schema + "." + c.objects[0].name : c.database;
        // A repair option is repeated in lower case after the target, so REPAIR_FAST adds ",
        // repair_fast"; NOINDEX and a missing option add nothing.
        std::string opt = option.empty() || option == "NOINDEX" ? "" : ", " + foldCase(option);
        raise({8958,
               10,
               1,
               level + " is the minimum repair level for the errors found by DBCC " + command +
                   " (" + target + opt + ").",
               {},
               1});
    }
    info(msg::dbccCompleted());
}

} // namespace standin
