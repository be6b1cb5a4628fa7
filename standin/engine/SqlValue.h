#pragma once

// One value of a result row or an expression, with the comparisons a WHERE clause and an
// ORDER BY need: NULL compares to nothing, text compares as the case-insensitive collations
// do (trailing blanks ignored), and text against a number or a date is converted first.

#include "standin/base/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

struct SqlValue {
    enum Kind { Null, Integer, Real, Text, DateTime } kind = Null;
    int64_t integer = 0;
    double real = 0;
    std::string text; // UTF-8; raw bytes for varbinary
    SqlDateTime dateTime{};

    static SqlValue null() { return {}; }
    static SqlValue of(int64_t v) { return {Integer, v, 0, {}, {}}; }
    static SqlValue ofReal(double v) { return {Real, 0, v, {}, {}}; }
    static SqlValue ofText(std::string v) { return {Text, 0, 0, std::move(v), {}}; }
    static SqlValue ofDateTime(SqlDateTime v) { return {DateTime, 0, 0, {}, v}; }
};

// Why two values could not be compared: the text that does not convert, and to what.
struct ConversionError {
    std::string text;
    bool toDateTime = false; // else to int
};

// <0, 0 or >0; nothing when either side is NULL. Throws ConversionError. `caseSensitive`: text
// compares as a case-sensitive collation does (equal only when equal in case).
std::optional<int> compareValues(const SqlValue& a, const SqlValue& b, bool caseSensitive = false);
// For ORDER BY: NULL first, then compareValues.
int orderValues(const SqlValue& a, const SqlValue& b, bool caseSensitive = false);
// The value as text, as CONVERT(nvarchar, ...) gives it (datetime: "2026-12-15 02:00:00.000").
std::string textOf(const SqlValue& v);

} // namespace standin
