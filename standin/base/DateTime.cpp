#include "standin/base/DateTime.h"

#include <cstdio>
#include <ctime>

namespace standin {

namespace {

// Days from 1900-01-01 to the given civil date (proleptic Gregorian).
int32_t daysSince1900(int year, unsigned month, unsigned day) {
    auto daysFromCivil = [](int y, unsigned m, unsigned d) {
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<int>(doe);
    };
    return daysFromCivil(year, month, day) - daysFromCivil(1900, 1, 1);
}

uint32_t ticksOf(int hour, int minute, int second, int millis) {
    const uint32_t seconds = static_cast<uint32_t>(hour * 3600 + minute * 60 + second);
    return seconds * 300 + static_cast<uint32_t>((millis * 300 + 500) / 1000);
}

SqlDateTime fromTm(std::chrono::system_clock::time_point t, bool utc) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm local{};
    if (utc)
        gmtime_r(&seconds, &local);
    else
        localtime_r(&seconds, &local);
    return {
        daysSince1900(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)),
        ticksOf(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms.count() % 1000))};
}

} // namespace

SqlDateTime toSqlDateTime(std::chrono::system_clock::time_point t) {
    return fromTm(t, false);
}

SqlDateTime toSqlDateTimeUtc(std::chrono::system_clock::time_point t) {
    return fromTm(t, true);
}

SqlDateTime addMilliseconds(SqlDateTime t, int64_t ms) {
    constexpr int64_t ticksPerDay = 86400LL * 300;
    int64_t ticks = int64_t{t.days} * ticksPerDay + t.ticks + (ms * 300) / 1000;
    const int64_t days = ticks >= 0 ? ticks / ticksPerDay : (ticks - ticksPerDay + 1) / ticksPerDay;
    return {static_cast<int32_t>(days), static_cast<uint32_t>(ticks - days * ticksPerDay)};
}

std::string formatSqlDateTime(SqlDateTime t) {
    // Civil date from days since 1900-01-01 (days since 1970 + 25567).
    const int64_t z = int64_t{t.days} - 25567 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    // 1/300 s ticks shown as milliseconds the way the server rounds them (.000, .003, .007).
    const int64_t millisOfDay = (int64_t{t.ticks} * 10 + 1) / 3;
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(millisOfDay / 3600000),
                  static_cast<long long>(millisOfDay / 60000 % 60),
                  static_cast<long long>(millisOfDay / 1000 % 60),
                  static_cast<long long>(millisOfDay % 1000));
    return text;
}

std::optional<SqlDateTime> parseSqlDateTime(std::string_view text) {
    size_t at = 0;
    auto number = [&](size_t digits, int& out) {
        if (at + digits > text.size())
            return false;
        out = 0;
        for (size_t i = 0; i < digits; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        at += digits;
        return true;
    };
    auto symbol = [&](char c) { return at < text.size() && text[at] == c && ++at; };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!number(4, year) || !symbol('-') || !number(2, month) || !symbol('-') || !number(2, day))
        return std::nullopt;
    if (at < text.size()) {
        if (!(symbol('T') || symbol(' ')) || !number(2, hour) || !symbol(':') ||
            !number(2, minute) || !symbol(':') || !number(2, second))
            return std::nullopt;
        if (symbol('.') && !number(3, millis))
            return std::nullopt;
    }
    if (at != text.size() || year < 1753 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return SqlDateTime{
        daysSince1900(year, static_cast<unsigned>(month), static_cast<unsigned>(day)),
        ticksOf(hour, minute, second, millis)};
}

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace standin
