#include "standin/sql/SqlLexer.h"

#include "standin/base/CodePage.h"
#include "standin/base/Text.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace standin {

namespace {

bool isWordStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80;
}
bool isWordChar(unsigned char c) {
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '@' || c == '$';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

const std::set<std::string_view> kReserved = {"add",
                                              "all",
                                              "alter",
                                              "and",
                                              "any",
                                              "as",
                                              "asc",
                                              "authorization",
                                              "backup",
                                              "begin",
                                              "between",
                                              "break",
                                              "browse",
                                              "bulk",
                                              "by",
                                              "cascade",
                                              "case",
                                              "check",
                                              "checkpoint",
                                              "close",
                                              "clustered",
                                              "coalesce",
                                              "collate",
                                              "column",
                                              "commit",
                                              "compute",
                                              "constraint",
                                              "contains",
                                              "containstable",
                                              "continue",
                                              "convert",
                                              "create",
                                              "cross",
                                              "current",
                                              "current_date",
                                              "current_time",
                                              "current_timestamp",
                                              "current_user",
                                              "cursor",
                                              "database",
                                              "dbcc",
                                              "deallocate",
                                              "declare",
                                              "default",
                                              "delete",
                                              "deny",
                                              "desc",
                                              "disk",
                                              "distinct",
                                              "distributed",
                                              "double",
                                              "drop",
                                              "dump",
                                              "else",
                                              "end",
                                              "errlvl",
                                              "escape",
                                              "except",
                                              "exec",
                                              "execute",
                                              "exists",
                                              "exit",
                                              "external",
                                              "fetch",
                                              "file",
                                              "fillfactor",
                                              "for",
                                              "foreign",
                                              "freetext",
                                              "freetexttable",
                                              "from",
                                              "full",
                                              "function",
                                              "goto",
                                              "grant",
                                              "group",
                                              "having",
                                              "holdlock",
                                              "identity",
                                              "identity_insert",
                                              "identitycol",
                                              "if",
                                              "in",
                                              "index",
                                              "inner",
                                              "insert",
                                              "intersect",
                                              "into",
                                              "is",
                                              "join",
                                              "key",
                                              "kill",
                                              "left",
                                              "like",
                                              "lineno",
                                              "load",
                                              "merge",
                                              "national",
                                              "nocheck",
                                              "nonclustered",
                                              "not",
                                              "null",
                                              "nullif",
                                              "of",
                                              "off",
                                              "offsets",
                                              "on",
                                              "open",
                                              "opendatasource",
                                              "openquery",
                                              "openrowset",
                                              "openxml",
                                              "option",
                                              "or",
                                              "order",
                                              "outer",
                                              "over",
                                              "percent",
                                              "pivot",
                                              "plan",
                                              "precision",
                                              "primary",
                                              "print",
                                              "proc",
                                              "procedure",
                                              "public",
                                              "raiserror",
                                              "read",
                                              "readtext",
                                              "reconfigure",
                                              "references",
                                              "replication",
                                              "restore",
                                              "restrict",
                                              "return",
                                              "revert",
                                              "revoke",
                                              "right",
                                              "rollback",
                                              "rowcount",
                                              "rowguidcol",
                                              "rule",
                                              "save",
                                              "schema",
                                              "securityaudit",
                                              "select",
                                              "session_user",
                                              "set",
                                              "setuser",
                                              "shutdown",
                                              "some",
                                              "statistics",
                                              "system_user",
                                              "table",
                                              "tablesample",
                                              "textsize",
                                              "then",
                                              "to",
                                              "top",
                                              "tran",
                                              "transaction",
                                              "trigger",
                                              "truncate",
                                              "tsequal",
                                              "union",
                                              "unique",
                                              "unpivot",
                                              "update",
                                              "updatetext",
                                              "use",
                                              "user",
                                              "values",
                                              "varying",
                                              "view",
                                              "waitfor",
                                              "when",
                                              "where",
                                              "while",
                                              "with",
                                              "writetext"};

} // namespace

bool SqlToken::is(const char* word) const {
    return kind == Word && equalsNoCase(text, word);
}

bool isReservedWord(const std::string& word) {
    const std::string w = foldCase(word);
    return kReserved.count(w) > 0;
}

LexResult lexSql(const std::string& sql, const CodePage* codePage) {
    LexResult r;
    int line = 1;
    size_t i = 0;
    const size_t n = sql.size();
    auto push = [&](SqlToken::Kind kind, std::string text, size_t from, int atLine) {
        r.tokens.push_back({kind, std::move(text), sql.substr(from, i - from), atLine});
    };
    // Reads a quoted run closed by `close`, where a doubled close stands for one.
    auto quoted = [&](char close, std::string& out) {
        for (;;) {
            if (i >= n)
                return false;
            const char c = sql[i++];
            if (c == '\n')
                ++line;
            if (c == close) {
                if (i < n && sql[i] == close) {
                    out.push_back(close);
                    ++i;
                    continue;
                }
                return true;
            }
            out.push_back(c);
        }
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(sql[i]);
        const int startLine = line;
        const size_t from = i;
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            int depth = 0; // comments nest in T-SQL
            while (i < n) {
                if (sql.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (sql.compare(i, 2, "*/") == 0) {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    if (sql[i] == '\n')
                        ++line;
                    ++i;
                }
            }
            if (depth > 0) {
                r.unclosedComment = true;
                break;
            }
        } else if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
            i += 2;
            std::string text;
            if (!quoted('\'', text)) {
                r.unclosedQuote = true;
                r.unclosedText = text;
                break;
            }
            push(SqlToken::NString, text, from, startLine);
        } else if (c == '\'' || c == '"' || c == '[') {
            ++i;
            std::string text;
            const char close = c == '[' ? ']' : static_cast<char>(c);
            if (!quoted(close, text)) {
                r.unclosedQuote = true;
                r.unclosedText = text;
                break;
            }
            if (c == '\'' && codePage)
                text = codePage->narrow(text);
            push(c == '\'' ? SqlToken::String : SqlToken::QuotedName, text, from, startLine);
        } else if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
            // A binary constant: 0x and hex digits (none: an empty value).
            i += 2;
            while (i < n && std::isxdigit(static_cast<unsigned char>(sql[i])))
                ++i;
            push(SqlToken::Binary, sql.substr(from, i - from), from, startLine);
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(sql[i + 1]))) {
            while (i < n && (isDigit(sql[i]) || sql[i] == '.'))
                ++i;
            push(SqlToken::Number, sql.substr(from, i - from), from, startLine);
        } else if (c == '@') {
            ++i;
            while (i < n && isWordChar(sql[i]))
                ++i;
            push(SqlToken::Variable, sql.substr(from, i - from), from, startLine);
        } else if (isWordStart(c)) {
            while (i < n && isWordChar(sql[i]))
                ++i;
            push(SqlToken::Word, sql.substr(from, i - from), from, startLine);
        } else {
            ++i;
            // Two-character operators the grammar may meet.
            if (i < n && ((c == '<' && (sql[i] == '>' || sql[i] == '=')) ||
                          (c == '>' && sql[i] == '=') || (c == '!' && sql[i] == '=')))
                ++i;
            push(SqlToken::Symbol, sql.substr(from, i - from), from, startLine);
        }
    }
    r.tokens.push_back({SqlToken::End, "", "", line});
    return r;
}

} // namespace standin
