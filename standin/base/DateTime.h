#pragma once

// SQL Server's datetime as TDS carries it: days since 1900-01-01 and 1/300 seconds since
// midnight, in the server's local time.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

struct SqlDateTime {
    int32_t days = 0;
    uint32_t ticks = 0;
    auto operator<=>(const SqlDateTime&) const = default;
};

SqlDateTime toSqlDateTime(std::chrono::system_clock::time_point t); // in local time
SqlDateTime toSqlDateTimeUtc(std::chrono::system_clock::time_point t);
SqlDateTime addMilliseconds(SqlDateTime t, int64_t ms);
// "2026-12-16 08:30:00.250", as the server writes a datetime as text (style 121).
std::string formatSqlDateTime(SqlDateTime t);
// "2026-12-16T08:30:00", "2026-12-16 08:30:00.250" or "2026-12-16"; nothing when malformed.
std::optional<SqlDateTime> parseSqlDateTime(std::string_view text);

// Milliseconds on the steady clock, on which elapsed times are measured.
int64_t steadyMilliseconds();

} // namespace standin
