#include "standin/engine/SelectEvaluator.h"

#include "standin/base/Text.h"

#include <algorithm>
#include <numeric>

namespace standin {

namespace {

ServerMessage notGrouped(const std::string& column, int line) {
    return msg::injected(8120, 16, 1,
                         "Column '" + column +
                             "' is invalid in the select list because it is not contained in "
                             "either an aggregate function or the GROUP BY clause.",
                         line);
}

} // namespace

SelectEvaluator::SelectEvaluator(const ViewContext& context, TokenWriter& out, msg::Raise raise)
    : context_(context), out_(out), raise_(raise), codePage_(context.state.server().codePage()),
      expressions_(context, raise), caseSensitive_(context.state.server().caseSensitive()) {}

SqlValue Selection::value(const CatalogView& view, size_t row, size_t column) const {
    if (made)
        return (*made)[row][column];
    const Output& o = columns[column];
    return o.source >= 0 ? view.value(row, static_cast<size_t>(o.source)) : o.constant;
}

std::optional<uint64_t> SelectEvaluator::run(const SelectStatement& s, const CatalogView& view,
                                             int line) {
    const std::optional<Selection> picked = select(s, view, line);
    if (!picked)
        return std::nullopt;
    std::vector<Column> meta;
    for (const Selection::Output& c : picked->columns)
        meta.push_back(c.column);
    out_.colMetadata(meta);
    for (size_t r : picked->rows) {
        out_.beginRow();
        for (size_t c = 0; c < picked->columns.size(); ++c)
            writeValue(out_, codePage_, picked->columns[c].column, picked->value(view, r, c));
    }
    return picked->rows.size();
}

std::optional<Selection> SelectEvaluator::select(const SelectStatement& s, const CatalogView& view,
                                                 int line) {
    const bool aggregates =
        !s.groupBy.empty() || std::any_of(s.items.begin(), s.items.end(), Expressions::isAggregate);

    // The whole statement is bound before it runs: the select list, then WHERE.
    if (!aggregates)
        for (const SelectItem& item : s.items)
            if (item.kind != SelectItem::Star && !expressions_.describe(item, &view, line))
                return std::nullopt;
    for (const Condition& c : s.where) {
        if (!expressions_.describe(c.left, &view, line))
            return std::nullopt;
        if (c.op != "in" && !expressions_.describe(c.right, &view, line))
            return std::nullopt;
        for (const SelectItem& v : c.list)
            if (!expressions_.describe(v, &view, line))
                return std::nullopt;
    }

    std::vector<size_t> rows;
    try {
        for (size_t r = 0; r < view.rowCount(); ++r) {
            bool keep = true;
            for (const Condition& c : s.where) {
                const SqlValue left = expressions_.value(c.left, &view, r);
                if (c.op == "in") {
                    keep = false;
                    for (const SelectItem& v : c.list) {
                        const auto cmp =
                            compareValues(left, expressions_.value(v, &view, r), caseSensitive_);
                        keep = keep || (cmp && *cmp == 0);
                    }
                } else {
                    const auto cmp =
                        compareValues(left, expressions_.value(c.right, &view, r), caseSensitive_);
                    keep = cmp && (c.op == "="    ? *cmp == 0
                                   : c.op == "<>" ? *cmp != 0
                                   : c.op == "<"  ? *cmp < 0
                                   : c.op == ">"  ? *cmp > 0
                                   : c.op == "<=" ? *cmp <= 0
                                                  : *cmp >= 0);
                }
                if (!keep)
                    break;
            }
            if (keep)
                rows.push_back(r);
        }
    } catch (const ConversionError& e) {
        if (e.toDateTime) {
            raise_(msg::dateConversionFailed(line));
        } else {
            // Name the text's own type: a '...' literal is varchar, the rest nvarchar.
            const char* type = "nvarchar";
            for (const Condition& c : s.where)
                for (const SelectItem* o : {&c.left, &c.right})
                    if (o->kind == SelectItem::Literal && o->literal.kind == SqlToken::String &&
                        o->literal.text == e.text)
                        type = "varchar";
            raise_(msg::conversionFailed(type, e.text, line));
        }
        return std::nullopt;
    }
    if (aggregates)
        return grouped(s, view, rows, line);

    // The select list: view columns, constants and computed values beside them.
    using OutCol = Selection::Output;
    Selection picked;
    std::vector<const SelectItem*> computed; // per output column; nullptr: not computed
    for (const SelectItem& item : s.items) {
        if (item.kind == SelectItem::Star) {
            for (size_t c = 0; c < view.columns().size(); ++c) {
                picked.columns.push_back({view.columns()[c], static_cast<int>(c), {}});
                computed.push_back(nullptr);
            }
            continue;
        }
        const std::optional<Column> column = expressions_.describe(item, &view, line);
        if (!column)
            return std::nullopt;
        OutCol oc{*column, -1, {}};
        if (item.kind == SelectItem::Column) {
            oc.source = view.columnIndex(item.name);
        } else if (item.kind == SelectItem::Literal) {
            oc.constant = expressions_.value(item, &view, 0);
        }
        picked.columns.push_back(oc);
        computed.push_back(
            item.kind == SelectItem::Function || item.kind == SelectItem::GlobalVariable ? &item
                                                                                         : nullptr);
    }
    if (!sorted(rows, picked, s, view, line))
        return std::nullopt;
    picked.rows = rows;
    if (std::any_of(computed.begin(), computed.end(), [](const SelectItem* i) { return i; })) {
        try {
            picked.made.emplace();
            for (size_t r : rows) {
                std::vector<SqlValue> values;
                for (size_t c = 0; c < picked.columns.size(); ++c)
                    values.push_back(
                        computed[c] ? expressions_.value(*computed[c], &view, r)
                        : picked.columns[c].source >= 0
                            ? view.value(r, static_cast<size_t>(picked.columns[c].source))
                            : picked.columns[c].constant);
                picked.made->push_back(std::move(values));
            }
        } catch (const ConversionError& e) {
            if (e.toDateTime)
                raise_(msg::dateConversionFailed(line));
            else
                raise_(msg::conversionFailed("nvarchar", e.text, line));
            return std::nullopt;
        }
        std::iota(picked.rows.begin(), picked.rows.end(), size_t{0});
    }
    return picked;
}

bool SelectEvaluator::sorted(std::vector<size_t>& rows, const Selection& picked,
                             const SelectStatement& s, const CatalogView& view, int line) {
    struct Key {
        int column;
        bool descending;
    };
    std::vector<Key> keys;
    for (const OrderItem& o : s.orderBy) {
        int c = -1;
        if (o.ordinal) {
            if (o.ordinal < 1 || o.ordinal > static_cast<int>(picked.columns.size())) {
                raise_(msg::orderByOutOfRange(o.ordinal, line));
                return false;
            }
            c = picked.columns[static_cast<size_t>(o.ordinal - 1)].source;
        } else {
            for (const Selection::Output& oc : picked.columns)
                if (equalsNoCase(oc.column.name, o.column))
                    c = oc.source;
            if (c < 0)
                c = view.columnIndex(o.column);
            if (c < 0) {
                raise_(msg::invalidColumn(o.column, line));
                return false;
            }
        }
        if (c >= 0)
            keys.push_back({c, o.descending});
    }
    if (!keys.empty())
        std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
            for (const Key& k : keys) {
                const int cmp =
                    orderValues(view.value(a, static_cast<size_t>(k.column)),
                                view.value(b, static_cast<size_t>(k.column)), caseSensitive_);
                if (cmp != 0)
                    return k.descending ? cmp > 0 : cmp < 0;
            }
            return false;
        });
    return true;
}

std::optional<Selection> SelectEvaluator::grouped(const SelectStatement& s, const CatalogView& view,
                                                  const std::vector<size_t>& rows, int line) {
    std::vector<int> groupColumns;
    for (const std::string& g : s.groupBy) {
        const int c = view.columnIndex(g);
        if (c < 0) {
            raise_(msg::invalidColumn(g, line));
            return std::nullopt;
        }
        groupColumns.push_back(c);
    }
    // The groups, in the order their first rows come.
    std::vector<std::vector<size_t>> groups;
    for (size_t r : rows) {
        auto same = [&](const std::vector<size_t>& g) {
            for (int c : groupColumns) {
                const SqlValue a = view.value(g.front(), static_cast<size_t>(c));
                const SqlValue b = view.value(r, static_cast<size_t>(c));
                const bool bothNull = a.kind == SqlValue::Null && b.kind == SqlValue::Null;
                const auto cmp = compareValues(a, b, caseSensitive_);
                if (!bothNull && !(cmp && *cmp == 0))
                    return false;
            }
            return true;
        };
        auto it = std::find_if(groups.begin(), groups.end(), same);
        if (it == groups.end())
            groups.push_back({r});
        else
            it->push_back(r);
    }
    if (groups.empty() && s.groupBy.empty())
        groups.emplace_back(); // an aggregate over no rows still gives its one row

    Selection picked;
    picked.made.emplace(groups.size());
    for (const SelectItem& item : s.items) {
        Column column;
        if (Expressions::isAggregate(item)) {
            const std::string f = foldCase(item.name);
            const bool star = item.args.size() == 1 && item.args[0].kind == SelectItem::Star;
            if (item.args.size() != 1 || (star && f != "count")) {
                raise_(msg::injected(174, 15, 1, "The " + f + " function requires 1 argument(s).",
                                     line));
                return std::nullopt;
            }
            std::optional<Column> of;
            if (!star && !(of = expressions_.describe(item.args[0], &view, line)))
                return std::nullopt;
            column = f == "count" ? Column{"", ColumnType::Int, 0, false}
                     : f == "sum" && of->type != ColumnType::BigInt
                         ? Column{"", ColumnType::Int, 0, true}
                         : *of;
            column.name = item.alias.value_or("");
            column.nullable = f != "count";
            for (size_t g = 0; g < groups.size(); ++g) {
                int64_t count = 0, sum = 0;
                SqlValue best;
                for (size_t r : groups[g]) {
                    const SqlValue v =
                        star ? SqlValue::of(1) : expressions_.value(item.args[0], &view, r);
                    if (v.kind == SqlValue::Null)
                        continue;
                    ++count;
                    sum += v.integer;
                    if (best.kind == SqlValue::Null ||
                        (f == "max" && orderValues(v, best, caseSensitive_) > 0) ||
                        (f == "min" && orderValues(v, best, caseSensitive_) < 0))
                        best = v;
                }
                (*picked.made)[g].push_back(f == "count" ? SqlValue::of(count)
                                            : f == "sum" ? (count ? SqlValue::of(sum) : SqlValue{})
                                                         : best);
            }
        } else if (item.kind == SelectItem::Column) {
            const int c = view.columnIndex(item.name);
            if (c < 0) {
                raise_(msg::invalidColumn(item.name, line));
                return std::nullopt;
            }
            if (std::find(groupColumns.begin(), groupColumns.end(), c) == groupColumns.end()) {
                raise_(notGrouped(item.name, line));
                return std::nullopt;
            }
            column = view.columns()[static_cast<size_t>(c)];
            column.name = item.alias.value_or(column.name);
            for (size_t g = 0; g < groups.size(); ++g)
                (*picked.made)[g].push_back(view.value(groups[g].front(), static_cast<size_t>(c)));
        } else if (item.kind == SelectItem::Literal) {
            const std::optional<Column> c = expressions_.describe(item, &view, line);
            if (!c)
                return std::nullopt;
            column = *c;
            for (auto& made : *picked.made)
                made.push_back(expressions_.value(item, &view, 0));
        } else {
            raise_(notGrouped(item.kind == SelectItem::Star ? "*" : item.name, line));
            return std::nullopt;
        }
        picked.columns.push_back({column, -1, {}});
    }
    picked.rows.resize(groups.size());
    std::iota(picked.rows.begin(), picked.rows.end(), size_t{0});
    // ORDER BY names or numbers an output column here.
    std::vector<std::pair<size_t, bool>> keys;
    for (const OrderItem& o : s.orderBy) {
        size_t c = picked.columns.size();
        if (o.ordinal) {
            if (o.ordinal < 1 || o.ordinal > static_cast<int>(picked.columns.size())) {
                raise_(msg::orderByOutOfRange(o.ordinal, line));
                return std::nullopt;
            }
            c = static_cast<size_t>(o.ordinal - 1);
        } else {
            for (size_t i = 0; i < picked.columns.size(); ++i)
                if (equalsNoCase(picked.columns[i].column.name, o.column))
                    c = i;
            if (c == picked.columns.size()) {
                raise_(msg::invalidColumn(o.column, line));
                return std::nullopt;
            }
        }
        keys.emplace_back(c, o.descending);
    }
    const auto& made = *picked.made;
    std::stable_sort(picked.rows.begin(), picked.rows.end(), [&](size_t a, size_t b) {
        for (const auto& [c, descending] : keys) {
            const int cmp = orderValues(made[a][c], made[b][c], caseSensitive_);
            if (cmp != 0)
                return descending ? cmp > 0 : cmp < 0;
        }
        return false;
    });
    return picked;
}

} // namespace standin
