#pragma once

// The value of one expression of a select list or a WHERE clause and the column the server
// describes it with: a view's column, a constant, @@SPID, and the functions the tool's reads
// use: DB_ID, DB_NAME, DATABASEPROPERTYEX, CAST(... AS type), GETDATE and GETUTCDATE.
// Aggregates (COUNT, MAX, MIN, SUM) are SelectEvaluator's.

#include "standin/base/CodePage.h"
#include "standin/engine/CatalogView.h"
#include "standin/engine/Messages.h"
#include "standin/sql/SqlParser.h"

#include <optional>

namespace standin {

class Expressions {
  public:
    Expressions(const ViewContext& context, msg::Raise raise);

    // The column the expression gives over the view (nullptr: a SELECT without FROM);
    // nothing after raising the server's error (207, 195, 137, ...).
    std::optional<Column> describe(const SelectItem& item, const CatalogView* view, int line);
    // Its value on a row of that view. Throws ConversionError.
    SqlValue value(const SelectItem& item, const CatalogView* view, size_t row) const;

    static bool isAggregate(const SelectItem& item);

  private:
    SqlValue databaseProperty(const std::string& database, const std::string& property) const;
    SqlValue cast(const SqlValue& v, const std::string& type) const;

    const ViewContext& context_;
    msg::Raise raise_;
    SqlDateTime localNow_{}, utcNow_{};
    // The databases as the statement found them, taken at its first DATABASEPROPERTYEX.
    mutable std::optional<std::vector<DatabaseFacts>> databases_;
};

// Writes one value of a row in the column's type; a sql_variant holds the value's text.
void writeValue(TokenWriter& out, const CodePage& codePage, const Column& column,
                const SqlValue& v);

} // namespace standin
