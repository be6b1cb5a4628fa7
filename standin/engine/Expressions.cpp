#include "standin/engine/Expressions.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace standin {

namespace {

bool wholeNumber(const SqlToken& t) {
    return t.kind == SqlToken::Number && t.text.find('.') == std::string::npos &&
           t.text.size() < 19;
}

ServerMessage undefinedType(const std::string& type, int line) {
    return msg::injected(243, 16, 1, "Type " + type + " is not a defined system type.", line);
}

// The column a CAST gives; nothing for a type the stand-in does not know.
std::optional<Column> castColumn(const std::string& type) {
    Column c;
    if (type == "int")
        c.type = ColumnType::Int;
    else if (type == "bigint")
        c.type = ColumnType::BigInt;
    else if (type == "smallint")
        c.type = ColumnType::SmallInt;
    else if (type == "tinyint")
        c.type = ColumnType::TinyInt;
    else if (type == "bit")
        c.type = ColumnType::Bit;
    else if (type == "datetime")
        c.type = ColumnType::DateTime;
    else if (type.rfind("nvarchar(", 0) == 0 || type.rfind("varchar(", 0) == 0) {
        const bool wide = type[0] == 'n';
        const std::string n = type.substr(type.find('(') + 1, type.size() - type.find('(') - 2);
        const int chars = n == "max" ? 4000 : std::atoi(n.c_str());
        if (chars < 1 || chars > (wide ? 4000 : 8000))
            return std::nullopt;
        c.type = wide ? ColumnType::NVarChar : ColumnType::VarChar;
        c.maxBytes = static_cast<uint16_t>(wide ? 2 * chars : chars);
    } else {
        return std::nullopt;
    }
    return c;
}

int64_t asInteger(const SqlValue& v) {
    switch (v.kind) {
    case SqlValue::Integer:
        return v.integer;
    case SqlValue::Real:
        return static_cast<int64_t>(v.real);
    case SqlValue::Text: {
        std::string t = v.text;
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        size_t start = t.find_first_not_of(' ');
        if (start == std::string::npos)
            throw ConversionError{v.text, false};
        t = t.substr(start);
        char* end = nullptr;
        const long long n = std::strtoll(t.c_str(), &end, 10);
        if (*end != '\0')
            throw ConversionError{v.text, false};
        return n;
    }
    case SqlValue::DateTime:
        return v.dateTime.days;
    case SqlValue::Null:
        break;
    }
    return 0;
}

} // namespace

Expressions::Expressions(const ViewContext& context, msg::Raise raise)
    : context_(context), raise_(std::move(raise)) {
    // Both clocks from one instant, so that their difference is the server's time zone.
    const auto now = std::chrono::system_clock::now();
    localNow_ = toSqlDateTime(now);
    utcNow_ = toSqlDateTimeUtc(now);
}

bool Expressions::isAggregate(const SelectItem& item) {
    if (item.kind != SelectItem::Function)
        return false;
    const std::string f = foldCase(item.name);
    return f == "count" || f == "max" || f == "min" || f == "sum";
}

std::optional<Column> Expressions::describe(const SelectItem& item, const CatalogView* view,
                                            int line) {
    Column c;
    c.name = item.alias.value_or("");
    switch (item.kind) {
    case SelectItem::Column: {
        const int index = view ? view->columnIndex(item.name) : -1;
        if (index < 0) {
            raise_(msg::invalidColumn(item.name, line));
            return std::nullopt;
        }
        c = view->columns()[static_cast<size_t>(index)];
        c.name = item.alias.value_or(c.name);
        return c;
    }
    case SelectItem::Literal: {
        const SqlToken& t = item.literal;
        c.nullable = false;
        if (t.kind == SqlToken::Variable) {
            raise_(msg::mustDeclare(t.text, line));
            return std::nullopt;
        }
        // Whole numbers as int, the rest as nvarchar.
        if (wholeNumber(t) && t.text.size() < 10) {
            c.type = ColumnType::Int;
        } else {
            c.type = ColumnType::NVarChar;
            c.maxBytes =
                static_cast<uint16_t>(std::clamp<size_t>(2 * utf16Length(t.text), 2, 8000));
        }
        return c;
    }
    case SelectItem::GlobalVariable:
        if (equalsNoCase(item.name, "@@spid")) {
            c.type = ColumnType::SmallInt;
            c.nullable = false;
            return c;
        }
        raise_(msg::mustDeclare(item.name, line));
        return std::nullopt;
    case SelectItem::Star:
        raise_(msg::selectNeedsTable(line));
        return std::nullopt;
    case SelectItem::Function:
        break;
    }
    for (const SelectItem& a : item.args)
        if (!describe(a, view, line))
            return std::nullopt;
    const std::string f = foldCase(item.name);
    const size_t n = item.args.size();
    if (f == "db_id" && n <= 1) {
        c.type = ColumnType::SmallInt;
    } else if (f == "db_name" && n <= 1) {
        c.type = ColumnType::NVarChar;
        c.maxBytes = 256;
    } else if (f == "databasepropertyex" && n == 2) {
        c.type = ColumnType::Variant;
    } else if ((f == "getdate" || f == "getutcdate") && n == 0) {
        c.type = ColumnType::DateTime;
        c.nullable = false;
    } else if (f == "cast" && n == 1) {
        std::optional<Column> cast = castColumn(item.castType);
        if (!cast) {
            raise_(undefinedType(item.castType, line));
            return std::nullopt;
        }
        cast->name = c.name;
        return cast;
    } else {
        raise_(msg::unknownFunction(item.name, line));
        return std::nullopt;
    }
    return c;
}

SqlValue Expressions::value(const SelectItem& item, const CatalogView* view, size_t row) const {
    switch (item.kind) {
    case SelectItem::Column:
        return view->value(row, static_cast<size_t>(view->columnIndex(item.name)));
    case SelectItem::Literal: {
        const SqlToken& t = item.literal;
        if (t.kind == SqlToken::Number && wholeNumber(t))
            return SqlValue::of(std::stoll(t.text));
        if (t.kind == SqlToken::Number)
            return SqlValue::ofReal(std::stod(t.text));
        return SqlValue::ofText(t.text);
    }
    case SelectItem::GlobalVariable:
        return SqlValue::of(context_.session.spid);
    case SelectItem::Star:
        return SqlValue::null();
    case SelectItem::Function:
        break;
    }
    const ServerState& state = context_.state;
    const std::string f = foldCase(item.name);
    auto arg = [&](size_t i) { return value(item.args[i], view, row); };
    if (f == "db_id") {
        const std::string name =
            item.args.empty() ? state.currentDatabase(context_.session) : textOf(arg(0));
        const auto id = state.dbidOf(name);
        return id ? SqlValue::of(*id) : SqlValue::null();
    }
    if (f == "db_name") {
        if (item.args.empty())
            return SqlValue::ofText(state.currentDatabase(context_.session));
        const SqlValue id = arg(0);
        const auto name = id.kind == SqlValue::Null
                              ? std::nullopt
                              : state.nameOfDbid(static_cast<int>(asInteger(id)));
        return name ? SqlValue::ofText(*name) : SqlValue::null();
    }
    if (f == "databasepropertyex") {
        const SqlValue db = arg(0), property = arg(1);
        if (db.kind == SqlValue::Null || property.kind == SqlValue::Null)
            return SqlValue::null();
        return databaseProperty(textOf(db), textOf(property));
    }
    if (f == "getdate")
        return SqlValue::ofDateTime(localNow_);
    if (f == "getutcdate")
        return SqlValue::ofDateTime(utcNow_);
    if (f == "cast")
        return cast(arg(0), item.castType);
    return SqlValue::null();
}

SqlValue Expressions::databaseProperty(const std::string& database,
                                       const std::string& property) const {
    const ServerState& state = context_.state;
    if (!databases_)
        databases_ = state.databaseFacts();
    for (const DatabaseFacts& d : *databases_) {
        if (!state.sameName(d.name, database))
            continue;
        const std::string p = foldCase(property);
        // What comes from the database itself is not there while it is not started.
        const bool started =
            d.state == DatabaseState::Online || d.state == DatabaseState::Emergency;
        if (p == "status")
            return SqlValue::ofText(std::string(stateKeyword(d.state)));
        if (p == "useraccess")
            return SqlValue::ofText(std::string(accessKeyword(d.access)));
        if (p == "updateability")
            return SqlValue::ofText(d.readOnly ? "READ_ONLY" : "READ_WRITE");
        if (p == "recovery")
            return SqlValue::ofText(std::string(recoveryKeyword(d.recovery)));
        if (p == "isinstandby")
            return SqlValue::of(d.standby ? 1 : 0);
        if (p == "isautoupdatestatistics")
            return started ? SqlValue::of(1) : SqlValue::null();
        if (p == "collation")
            return started ? SqlValue::ofText(state.server().collation) : SqlValue::null();
        if (p == "lastgoodcheckdbtime" && state.server().version.hasLastGoodCheckDbTime() &&
            started)
            return SqlValue::ofDateTime(d.lastGoodCheck.value_or(SqlDateTime{}));
        return SqlValue::null();
    }
    return SqlValue::null();
}

SqlValue Expressions::cast(const SqlValue& v, const std::string& type) const {
    if (v.kind == SqlValue::Null)
        return v;
    if (type == "datetime") {
        if (v.kind == SqlValue::DateTime)
            return v;
        if (v.kind == SqlValue::Integer)
            return SqlValue::ofDateTime({static_cast<int32_t>(v.integer), 0});
        const auto t = parseSqlDateTime(textOf(v));
        if (!t)
            throw ConversionError{textOf(v), true};
        return SqlValue::ofDateTime(*t);
    }
    if (type == "bit")
        return SqlValue::of(asInteger(v) != 0 ? 1 : 0);
    if (type.find("char") != std::string::npos)
        return SqlValue::ofText(textOf(v));
    return SqlValue::of(asInteger(v));
}

void writeValue(TokenWriter& out, const CodePage& codePage, const Column& column,
                const SqlValue& v) {
    const bool null = v.kind == SqlValue::Null;
    switch (column.type) {
    case ColumnType::TinyInt:
        out.intValue(1, null ? std::nullopt : std::optional<int64_t>(v.integer));
        break;
    case ColumnType::SmallInt:
        out.intValue(2, null ? std::nullopt : std::optional<int64_t>(v.integer));
        break;
    case ColumnType::Int:
        out.intValue(4, null ? std::nullopt : std::optional<int64_t>(v.integer));
        break;
    case ColumnType::BigInt:
        out.intValue(8, null ? std::nullopt : std::optional<int64_t>(v.integer));
        break;
    case ColumnType::Bit:
        out.bitValue(null ? std::nullopt : std::optional<bool>(v.integer != 0));
        break;
    case ColumnType::Real:
        out.realValue(null ? std::nullopt : std::optional<float>(static_cast<float>(v.real)));
        break;
    case ColumnType::NVarChar:
        out.nvarcharValue(null ? std::nullopt : std::optional<std::string_view>(textOf(v)));
        break;
    case ColumnType::NChar:
        out.ncharValue(null ? std::nullopt : std::optional<std::string_view>(textOf(v)),
                       column.maxBytes);
        break;
    case ColumnType::VarChar:
        if (null)
            out.varcharValue(std::nullopt);
        else
            out.varcharValue(codePage.encode(textOf(v)));
        break;
    case ColumnType::VarBinary:
        out.varbinaryValue(null ? std::nullopt : std::optional<std::string_view>(v.text));
        break;
    case ColumnType::DateTime:
        out.datetimeValue(null ? std::nullopt
                               : std::optional<std::pair<int32_t, uint32_t>>(
                                     std::make_pair(v.dateTime.days, v.dateTime.ticks)));
        break;
    case ColumnType::Variant:
        // The stand-in writes sql_variant with an nvarchar base only (docs/stand-in-facts.md).
        out.variantNVarChar(null ? std::nullopt : std::optional<std::string_view>(textOf(v)));
        break;
    }
}

} // namespace standin
