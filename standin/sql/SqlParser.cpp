#include "standin/sql/SqlParser.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <stdexcept>

namespace standin {

std::string MultiPartName::written() const {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '.';
        out += parts[i];
    }
    return out;
}

namespace {

struct Failure {
    SqlToken at;
};

class Parser {
  public:
    explicit Parser(std::vector<SqlToken> tokens) : t_(std::move(tokens)) {}

    ParsedBatch run() {
        ParsedBatch batch;
        try {
            bool first = true;
            for (;;) {
                while (peek().isSymbol(';'))
                    ++pos_;
                if (peek().kind == SqlToken::End)
                    break;
                batch.statements.push_back(statement(first));
                first = false;
            }
        } catch (const Failure& f) {
            batch.statements.clear();
            SyntaxError e;
            e.line = f.at.line;
            if (f.at.kind == SqlToken::End) {
                // At the end of the text the server names the last thing it read.
                const SqlToken& last = pos_ > 0 ? t_[std::min(pos_, t_.size() - 1) - 1] : f.at;
                e.text = last.kind == SqlToken::String || last.kind == SqlToken::NString ? last.text
                                                                                         : last.raw;
                e.kind = last.kind == SqlToken::Word && isReservedWord(last.text)
                             ? SyntaxError::NearKeyword
                             : SyntaxError::NearToken;
                e.line = last.line;
            } else {
                e.text = f.at.kind == SqlToken::Word || f.at.kind == SqlToken::Symbol ||
                                 f.at.kind == SqlToken::Number || f.at.kind == SqlToken::Variable
                             ? f.at.raw
                             : f.at.text;
                e.kind = f.at.kind == SqlToken::Word && isReservedWord(f.at.text)
                             ? SyntaxError::NearKeyword
                             : SyntaxError::NearToken;
            }
            batch.errors.push_back(e);
        }
        return batch;
    }

  private:
    const SqlToken& peek(size_t ahead = 0) const {
        return t_[std::min(pos_ + ahead, t_.size() - 1)];
    }
    const SqlToken& next() {
        const SqlToken& tok = peek();
        if (tok.kind != SqlToken::End)
            ++pos_;
        return tok;
    }
    [[noreturn]] void fail() { throw Failure{peek()}; }
    void expectWord(const char* w) {
        if (!peek().is(w))
            fail();
        ++pos_;
    }
    void expectSymbol(char c) {
        if (!peek().isSymbol(c))
            fail();
        ++pos_;
    }
    bool acceptWord(const char* w) {
        if (peek().is(w)) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool acceptSymbol(char c) {
        if (peek().isSymbol(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A name that is not a reserved word, or any delimited name.
    std::string name() {
        const SqlToken& tok = peek();
        if (tok.kind == SqlToken::QuotedName ||
            (tok.kind == SqlToken::Word && !isReservedWord(tok.text))) {
            ++pos_;
            return tok.text;
        }
        fail();
    }
    MultiPartName multiPartName() {
        MultiPartName m;
        m.parts.push_back(name());
        while (acceptSymbol('.')) {
            if (peek().isSymbol('.')) {
                m.parts.emplace_back();
                continue;
            }
            m.parts.push_back(name());
        }
        if (m.parts.size() > 4)
            fail();
        return m;
    }

    Statement statement(bool first) {
        Statement s;
        s.line = peek().line;
        const SqlToken& tok = peek();
        if (tok.is("select"))
            s.body = select();
        else if (tok.is("use"))
            s.body = use();
        else if (tok.is("set"))
            s.body = set();
        else if (tok.is("exec") || tok.is("execute")) {
            ++pos_;
            s.body = exec();
        } else if (tok.is("alter"))
            s.body = alterDatabase();
        else if (tok.is("dbcc"))
            s.body = dbcc();
        else if (tok.is("print")) {
            ++pos_;
            PrintStatement p;
            p.value = value();
            s.body = p;
        } else if (first && tok.isName() &&
                   !(tok.kind == SqlToken::Word && isReservedWord(tok.text)))
            s.body = exec(); // a procedure may be called without EXEC as the first statement
        else
            fail();
        return s;
    }

    SqlToken value() {
        const SqlToken& tok = peek();
        if (tok.isSymbol('-') && peek(1).kind == SqlToken::Number) {
            SqlToken v = peek(1);
            v.text = "-" + v.text;
            v.raw = "-" + v.raw;
            pos_ += 2;
            return v;
        }
        switch (tok.kind) {
        case SqlToken::String:
        case SqlToken::NString:
        case SqlToken::Number:
        case SqlToken::Variable:
            return next();
        default:
            fail();
        }
    }

    SelectStatement select() {
        expectWord("select");
        SelectStatement s;
        do {
            s.items.push_back(selectItem());
        } while (acceptSymbol(','));
        if (acceptWord("from")) {
            s.from = multiPartName();
            if (acceptSymbol('(')) {
                s.fromArguments.emplace();
                if (!peek().isSymbol(')')) {
                    do {
                        const SqlToken& a = peek();
                        if (a.kind != SqlToken::Binary && a.kind != SqlToken::Number &&
                            a.kind != SqlToken::String && a.kind != SqlToken::NString)
                            fail();
                        s.fromArguments->push_back(next());
                    } while (acceptSymbol(','));
                }
                if (!acceptSymbol(')'))
                    fail();
            }
            if (acceptWord("as"))
                name();
            else if (peek().kind == SqlToken::QuotedName ||
                     (peek().kind == SqlToken::Word && !isReservedWord(peek().text)))
                name();
            if (acceptWord("where")) {
                do {
                    s.where.push_back(condition());
                } while (acceptWord("and"));
            }
            if (acceptWord("group")) {
                expectWord("by");
                do {
                    s.groupBy.push_back(multiPartName().last());
                } while (acceptSymbol(','));
            }
        }
        if (acceptWord("order")) {
            expectWord("by");
            do {
                OrderItem o;
                if (peek().kind == SqlToken::Number) {
                    const SqlToken& n = next();
                    if (n.text.find('.') != std::string::npos || n.text.size() > 9)
                        throw Failure{n};
                    o.ordinal = std::stoi(n.text);
                } else {
                    o.column = multiPartName().last();
                }
                if (acceptWord("desc"))
                    o.descending = true;
                else
                    acceptWord("asc");
                s.orderBy.push_back(o);
            } while (acceptSymbol(','));
        }
        return s;
    }

    Condition condition() {
        Condition c;
        expression(c.left);
        if (acceptWord("in")) {
            c.op = "in";
            expectSymbol('(');
            do {
                SelectItem v;
                expression(v);
                c.list.push_back(v);
            } while (acceptSymbol(','));
            expectSymbol(')');
            return c;
        }
        const SqlToken& op = peek();
        for (const char* o : {"=", "<>", "!=", "<", ">", "<=", ">="})
            if (op.kind == SqlToken::Symbol && op.text == o)
                c.op = op.text == "!=" ? "<>" : op.text;
        if (c.op.empty())
            fail();
        ++pos_;
        expression(c.right);
        return c;
    }

    SelectItem selectItem() {
        SelectItem item;
        if (acceptSymbol('*'))
            return item;
        if (peek().isName() && peek(1).isSymbol('=') &&
            !(peek().kind == SqlToken::Word && isReservedWord(peek().text))) {
            item.alias = name();
            ++pos_;
            expression(item);
            return item;
        }
        expression(item);
        if (acceptWord("as")) {
            if (peek().kind == SqlToken::String)
                item.alias = next().text;
            else
                item.alias = name();
        } else if (peek().kind == SqlToken::String || peek().kind == SqlToken::QuotedName ||
                   (peek().kind == SqlToken::Word && !isReservedWord(peek().text))) {
            item.alias = next().text;
        }
        return item;
    }

    void expression(SelectItem& item) {
        const SqlToken& tok = peek();
        if (tok.kind == SqlToken::Variable) {
            item.kind = SelectItem::GlobalVariable;
            item.name = next().text;
        } else if (tok.kind == SqlToken::Word && peek(1).isSymbol('(')) {
            item.kind = SelectItem::Function;
            item.name = next().text;
            ++pos_;
            if (equalsNoCase(item.name, "cast")) {
                item.args.emplace_back();
                expression(item.args.back());
                expectWord("as");
                if (peek().kind != SqlToken::Word)
                    fail();
                item.castType = foldCase(next().text);
                if (acceptSymbol('(')) {
                    if (peek().kind != SqlToken::Number && !peek().is("max"))
                        fail();
                    item.castType += "(" + foldCase(next().text) + ")";
                    expectSymbol(')');
                }
            } else if (!peek().isSymbol(')')) {
                do {
                    item.args.emplace_back();
                    if (!acceptSymbol('*'))
                        expression(item.args.back());
                } while (acceptSymbol(','));
            }
            expectSymbol(')');
        } else if (tok.isName()) {
            item.kind = SelectItem::Column;
            item.name = multiPartName().last();
        } else {
            item.kind = SelectItem::Literal;
            item.literal = value();
        }
    }

    UseStatement use() {
        expectWord("use");
        UseStatement u;
        u.database = name();
        return u;
    }

    SetStatement set() {
        expectWord("set");
        SetStatement s;
        if (acceptWord("transaction")) {
            expectWord("isolation");
            expectWord("level");
            s.options = {"TRANSACTION ISOLATION LEVEL"};
            if (acceptWord("read")) {
                if (!acceptWord("committed") && !acceptWord("uncommitted"))
                    fail();
            } else if (acceptWord("repeatable")) {
                expectWord("read");
            } else if (!acceptWord("serializable") && !acceptWord("snapshot")) {
                fail();
            }
            return s;
        }
        const SqlToken& opt = peek();
        if (opt.kind != SqlToken::Word)
            fail();
        static const char* valued[] = {
            "textsize", "rowcount",   "lock_timeout",      "datefirst",
            "language", "dateformat", "deadlock_priority", "query_governor_cost_limit"};
        for (const char* v : valued) {
            if (opt.is(v)) {
                s.options.push_back(foldCase(next().text));
                if (peek().kind == SqlToken::Word || peek().kind == SqlToken::QuotedName)
                    s.value = next().text;
                else
                    s.value = value().text;
                return s;
            }
        }
        do {
            const SqlToken& o = peek();
            if (o.kind != SqlToken::Word)
                fail();
            s.options.push_back(foldCase(next().text));
        } while (acceptSymbol(','));
        if (acceptWord("on"))
            s.value = "on";
        else if (acceptWord("off"))
            s.value = "off";
        else
            fail();
        return s;
    }

    ExecStatement exec() {
        ExecStatement e;
        if (acceptSymbol('(')) {
            std::string text;
            do {
                const SqlToken& tok = peek();
                if (tok.kind != SqlToken::String && tok.kind != SqlToken::NString)
                    fail();
                text += next().text;
            } while (acceptSymbol('+'));
            expectSymbol(')');
            e.dynamicSql = text;
            return e;
        }
        e.procedure = multiPartName();
        if (peek().kind == SqlToken::End || peek().isSymbol(';') || startsStatement())
            return e;
        do {
            ProcArgument a;
            if (peek().kind == SqlToken::Variable && peek(1).isSymbol('=')) {
                a.name = next().text;
                ++pos_;
            }
            if (peek().is("default") || peek().is("null")) {
                a.value = next();
            } else if (peek().kind == SqlToken::Word || peek().kind == SqlToken::QuotedName) {
                a.value = next(); // a bare name passes as a character string
                a.value.kind = SqlToken::String;
            } else {
                a.value = value();
            }
            acceptWord("output") || acceptWord("out");
            e.arguments.push_back(a);
        } while (acceptSymbol(','));
        return e;
    }

    bool startsStatement() const {
        const SqlToken& tok = peek();
        for (const char* w : {"select", "use", "set", "exec", "execute", "alter", "dbcc", "print"})
            if (tok.is(w))
                return true;
        return false;
    }

    AlterDatabaseStatement alterDatabase() {
        expectWord("alter");
        expectWord("database");
        AlterDatabaseStatement a;
        a.database = name();
        expectWord("set");
        const std::optional<DatabaseAccess> mode =
            peek().kind == SqlToken::Word ? accessFromKeyword(peek().text) : std::nullopt;
        if (!mode)
            fail();
        next();
        a.mode = *mode;
        if (acceptWord("with")) {
            if (acceptWord("no_wait")) {
                a.termination = AlterDatabaseStatement::NoWait;
            } else {
                expectWord("rollback");
                if (acceptWord("immediate")) {
                    a.termination = AlterDatabaseStatement::RollbackImmediate;
                } else {
                    expectWord("after");
                    const SqlToken& n = peek();
                    if (n.kind != SqlToken::Number || n.text.size() > 6 ||
                        n.text.find('.') != std::string::npos)
                        fail();
                    a.seconds = std::stoi(next().text);
                    acceptWord("seconds");
                    a.termination = AlterDatabaseStatement::RollbackAfter;
                }
            }
        }
        return a;
    }

    DbccStatement dbcc() {
        expectWord("dbcc");
        DbccStatement d;
        if (peek().kind != SqlToken::Word)
            fail();
        const SqlToken& command = next();
        d.command = command.is("checkdb")      ? DbccCommand::CheckDb
                    : command.is("checktable") ? DbccCommand::CheckTable
                    : command.is("dbinfo")     ? DbccCommand::DbInfo
                                               : DbccCommand::Unknown;
        const bool table = d.command == DbccCommand::CheckTable;
        if (acceptSymbol('(')) {
            const SqlToken& target = peek();
            if (target.kind == SqlToken::String || target.kind == SqlToken::NString ||
                target.kind == SqlToken::Number || target.isName())
                d.target = next();
            else
                fail();
            if (acceptSymbol(',')) {
                const SqlToken& opt = next();
                for (DbccOption o : {DbccOption::NoIndex, DbccOption::RepairFast,
                                     DbccOption::RepairRebuild, DbccOption::RepairAllowDataLoss})
                    if (opt.kind == SqlToken::Word && equalsNoCase(opt.text, dbccOptionKeyword(o)))
                        d.option = o;
                if (table && opt.kind == SqlToken::Number) {
                    d.option = DbccOption::IndexId;
                    d.indexId = opt.text;
                }
                if (d.option == DbccOption::None)
                    fail();
            }
            expectSymbol(')');
        } else if (table) {
            fail();
        }
        if (acceptWord("with")) {
            do {
                const SqlToken& o = peek();
                if (o.kind != SqlToken::Word)
                    fail();
                if (o.is("no_infomsgs"))
                    d.noInfoMessages = true;
                else if (o.is("tableresults"))
                    d.tableResults = true;
                else if (o.is("maxdop")) {
                    ++pos_;
                    expectSymbol('=');
                    if (peek().kind != SqlToken::Number)
                        fail();
                    d.maxdop = peek().text;
                } else if (!(o.is("all_errormsgs") || o.is("physical_only") || o.is("tablock") ||
                             o.is("estimateonly") || o.is("data_purity") ||
                             o.is("extended_logical_checks")))
                    fail();
                ++pos_;
            } while (acceptSymbol(','));
        }
        return d;
    }

    std::vector<SqlToken> t_;
    size_t pos_ = 0;
};

} // namespace

std::string_view dbccOptionKeyword(DbccOption option) {
    switch (option) {
    case DbccOption::NoIndex:
        return "NOINDEX";
    case DbccOption::RepairFast:
        return "REPAIR_FAST";
    case DbccOption::RepairRebuild:
        return "REPAIR_REBUILD";
    case DbccOption::RepairAllowDataLoss:
        return "REPAIR_ALLOW_DATA_LOSS";
    case DbccOption::None:
    case DbccOption::IndexId:
        break;
    }
    return {};
}

ParsedBatch parseBatch(const std::string& sql, const CodePage* codePage) {
    LexResult lexed = lexSql(sql, codePage);
    ParsedBatch batch;
    if (lexed.unclosedComment) {
        batch.errors.push_back({SyntaxError::MissingEndComment, "", lexed.tokens.back().line});
        return batch;
    }
    if (lexed.unclosedQuote) {
        // The server reports the open quote and then trips over the text it swallowed.
        batch.errors.push_back({SyntaxError::UnclosedQuote, lexed.unclosedText, 1});
        batch.errors.push_back({SyntaxError::NearToken, lexed.unclosedText, 1});
        return batch;
    }
    return Parser(std::move(lexed.tokens)).run();
}

} // namespace standin
