#pragma once

// A SELECT over one catalogue view: binds the select list (columns, *, constants, functions,
// aggregates), filters the rows by the WHERE comparisons (=, <>, <, >, <=, >=, IN), groups them
// by GROUP BY, sorts them by ORDER BY and writes the result set. Errors are the server's: 207
// for a column the view lacks, 8120 for a column neither grouped nor aggregated, 108 for an
// ORDER BY position beyond the list, 245 and 241 for text that does not convert, 195 and 137
// for unknown functions and variables. Text compares as the server's collation says.

#include "standin/base/CodePage.h"
#include "standin/engine/CatalogView.h"
#include "standin/engine/Expressions.h"
#include "standin/engine/Messages.h"
#include "standin/sql/SqlParser.h"

#include <optional>

namespace standin {

// What a SELECT picks from a view: its result columns and the rows, filtered and in order.
struct Selection {
    struct Output {
        Column column;   // as the result set announces it (alias applied)
        int source = -1; // the view's column, or -1 for a constant or a computed value
        SqlValue constant;
    };
    std::vector<Output> columns;
    std::vector<size_t> rows; // the view's row numbers, or those of `made`
    // Rows the select computed itself (functions of a row, groups): `rows` index these.
    std::optional<std::vector<std::vector<SqlValue>>> made;

    SqlValue value(const CatalogView& view, size_t row, size_t column) const;
};

class SelectEvaluator {
  public:
    SelectEvaluator(const ViewContext& context, TokenWriter& out, msg::Raise raise);

    // The selection, or nothing after raising the statement's error.
    std::optional<Selection> select(const SelectStatement& s, const CatalogView& view, int line);
    // select() written as a result set: the number of rows, or nothing after an error.
    std::optional<uint64_t> run(const SelectStatement& s, const CatalogView& view, int line);

  private:
    std::optional<Selection> grouped(const SelectStatement& s, const CatalogView& view,
                                     const std::vector<size_t>& rows, int line);
    bool sorted(std::vector<size_t>& rows, const Selection& picked, const SelectStatement& s,
                const CatalogView& view, int line);

    const ViewContext& context_;
    TokenWriter& out_;
    msg::Raise raise_;
    CodePage codePage_;
    Expressions expressions_;
    bool caseSensitive_;
};

} // namespace standin
