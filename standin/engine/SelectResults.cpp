#include "standin/engine/SelectResults.h"

#include "standin/base/CodePage.h"
#include "standin/base/DatabaseAccess.h"
#include "standin/base/Text.h"
#include "standin/engine/Expressions.h"
#include "standin/engine/Messages.h"

#include <algorithm>

namespace standin {

namespace {

struct Scalar {
    Column column;
    enum Kind { Text, Integer, Variant, Null, Typed } kind = Text;
    SqlValue typed; // Typed: written in the column's type
    std::string text;
    int64_t number = 0;
    int bytes = 4;
};

} // namespace

SelectResults::SelectResults(const ServerState& state, const Session& session, TokenWriter& out,
                             msg::Raise raise)
    : state_(state), session_(session), out_(out), raise_(std::move(raise)) {}

std::optional<uint64_t> SelectResults::scalars(const SelectStatement& s, int line, int textSize) {
    std::vector<Scalar> values;
    const ServerConfig& sv = state_.server();
    for (const SelectItem& item : s.items) {
        Scalar sc;
        sc.column.name = item.alias.value_or("");
        sc.column.type = ColumnType::NVarChar;
        sc.column.maxBytes = 256;
        switch (item.kind) {
        case SelectItem::Star:
            raise_(msg::selectNeedsTable(line));
            return std::nullopt;
        case SelectItem::Column:
            raise_(msg::invalidColumn(item.name, line));
            return std::nullopt;
        case SelectItem::GlobalVariable: {
            const std::string v = foldCase(item.name);
            if (v == "@@version") {
                sc.text = sv.version.versionText();
                sc.column.maxBytes = 600;
            } else if (v == "@@spid") {
                sc.kind = Scalar::Integer;
                sc.number = session_.spid;
                sc.bytes = 2;
            } else if (v == "@@servername") {
                sc.text = sv.instance == "MSSQLSERVER" ? sv.host : sv.host + "\\" + sv.instance;
            } else if (v == "@@servicename") {
                sc.text = sv.instance;
            } else if (v == "@@language") {
                sc.text = "us_english";
            } else if (v == "@@trancount" || v == "@@rowcount" || v == "@@error") {
                sc.kind = Scalar::Integer;
                sc.number = 0;
            } else if (v == "@@textsize") {
                sc.kind = Scalar::Integer;
                sc.number = textSize;
            } else if (v == "@@max_precision") {
                sc.kind = Scalar::Integer;
                sc.number = 38;
                sc.bytes = 1;
            } else {
                raise_(msg::mustDeclare(item.name, line));
                return std::nullopt;
            }
            break;
        }
        case SelectItem::Function: {
            const std::string f = foldCase(item.name);
            const bool literalArgs =
                std::all_of(item.args.begin(), item.args.end(),
                            [](const SelectItem& a) { return a.kind == SelectItem::Literal; });
            auto argText = [&](size_t i) -> std::optional<std::string> {
                if (i >= item.args.size())
                    return std::nullopt;
                return item.args[i].literal.text;
            };
            if (f == "serverproperty" && item.args.size() == 1 && literalArgs) {
                sc.kind = Scalar::Variant;
                sc.column.type = ColumnType::Variant;
                const std::string p = foldCase(*argText(0));
                if (p == "productversion")
                    sc.text = sv.version.text();
                else if (p == "productlevel")
                    sc.text = sv.version.productLevel();
                else if (p == "edition")
                    sc.text = sv.version.edition();
                else if (p == "servername")
                    sc.text = sv.instance == "MSSQLSERVER" ? sv.host : sv.host + "\\" + sv.instance;
                else if (p == "machinename")
                    sc.text = sv.host;
                else if (p == "instancename" && sv.instance != "MSSQLSERVER")
                    sc.text = sv.instance;
                else if (p == "collation")
                    sc.text = sv.collation;
                else if (p == "engineedition")
                    sc.text = std::to_string(sv.version.engineEdition());
                else
                    sc.kind = Scalar::Null;
            } else if ((f == "suser_sname" || f == "suser_name" || f == "system_user") &&
                       item.args.empty()) {
                sc.text = session_.user;
            } else if (f == "user_name" && item.args.empty()) {
                sc.text = "dbo";
            } else {
                // DB_ID, DB_NAME, DATABASEPROPERTYEX, CAST, GETDATE, GETUTCDATE.
                const ViewContext context{state_, session_, {}, 0};
                Expressions expressions(context, raise_);
                const std::optional<Column> column = expressions.describe(item, nullptr, line);
                if (!column)
                    return std::nullopt;
                try {
                    sc.typed = expressions.value(item, nullptr, 0);
                } catch (const ConversionError& e) {
                    raise_(e.toDateTime ? msg::dateConversionFailed(line)
                                        : msg::conversionFailed("nvarchar", e.text, line));
                    return std::nullopt;
                }
                sc.kind = Scalar::Typed;
                sc.column = *column;
            }
            break;
        }
        case SelectItem::Literal: {
            const SqlToken& t = item.literal;
            if (t.kind == SqlToken::Number && t.text.find('.') == std::string::npos &&
                t.text.size() < 10) {
                sc.kind = Scalar::Integer;
                sc.number = std::stoll(t.text);
                sc.column.nullable = false;
            } else if (t.kind == SqlToken::String) {
                // varchar in the collation's code page; the lexer already narrowed the text.
                sc.text = CodePage(sv.codePage()).encode(t.text);
                sc.column.type = ColumnType::VarChar;
                sc.column.maxBytes = static_cast<uint16_t>(
                    std::max<size_t>(1, std::min<size_t>(sc.text.size(), 8000)));
                sc.column.nullable = false;
            } else if (t.kind == SqlToken::Variable) {
                raise_(msg::mustDeclare(t.text, line));
                return std::nullopt;
            } else {
                sc.text = t.text;
                sc.column.maxBytes =
                    static_cast<uint16_t>(std::clamp<size_t>(2 * utf16Length(t.text), 2, 8000));
                sc.column.nullable = false;
            }
            break;
        }
        }
        if (sc.kind == Scalar::Integer) {
            sc.column.type = sc.bytes == 1   ? ColumnType::TinyInt
                             : sc.bytes == 2 ? ColumnType::SmallInt
                                             : ColumnType::Int;
        }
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
            if (v.column.type == ColumnType::Variant)
                out_.variantNVarChar(std::nullopt);
            else if (v.column.type == ColumnType::SmallInt || v.column.type == ColumnType::Int)
                out_.intValue(v.bytes, std::nullopt);
            else
                out_.nvarcharValue(std::nullopt);
            break;
        case Scalar::Typed:
            writeValue(out_, CodePage(sv.codePage()), v.column, v.typed);
            break;
        case Scalar::Text:
            if (v.column.type == ColumnType::VarChar)
                out_.varcharValue(v.text);
            else
                out_.nvarcharValue(v.text);
            break;
        }
    }
    return 1;
}

} // namespace standin
