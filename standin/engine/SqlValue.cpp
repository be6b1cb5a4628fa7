#include "standin/engine/SqlValue.h"

#include "standin/base/Text.h"

#include <charconv>

namespace standin {

namespace {

std::string_view trimmedRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

template <class T> int sign(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Text turned into a number, as an implicit conversion to int does (blanks around allowed).
double asNumber(const std::string& text) {
    std::string_view s = trimmedRight(text);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw ConversionError{text, false};
    return v;
}

} // namespace

std::optional<int> compareValues(const SqlValue& a, const SqlValue& b, bool caseSensitive) {
    using K = SqlValue::Kind;
    if (a.kind == K::Null || b.kind == K::Null)
        return std::nullopt;
    if (a.kind == K::Text && b.kind == K::Text) {
        const std::string x = foldCase(trimmedRight(a.text)), y = foldCase(trimmedRight(b.text));
        if (x != y || !caseSensitive)
            return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
        // Equal but for case: a case-sensitive collation tells them apart.
        const int c = trimmedRight(a.text).compare(trimmedRight(b.text));
        return c == 0 ? 0 : (c > 0 ? -1 : 1); // lower case first
    }
    if (a.kind == K::DateTime || b.kind == K::DateTime) {
        auto asDate = [](const SqlValue& v) {
            if (v.kind == K::DateTime)
                return v.dateTime;
            const auto d = parseSqlDateTime(v.kind == K::Text ? v.text : std::string());
            if (!d)
                throw ConversionError{v.text, true};
            return *d;
        };
        const SqlDateTime x = asDate(a), y = asDate(b);
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    if (a.kind == K::Integer && b.kind == K::Integer)
        return sign(a.integer, b.integer);
    auto asDouble = [](const SqlValue& v) {
        return v.kind == K::Integer ? static_cast<double>(v.integer)
               : v.kind == K::Real  ? v.real
                                    : asNumber(v.text);
    };
    return sign(asDouble(a), asDouble(b));
}

int orderValues(const SqlValue& a, const SqlValue& b, bool caseSensitive) {
    if (a.kind == SqlValue::Null || b.kind == SqlValue::Null)
        return (a.kind == SqlValue::Null ? 0 : 1) - (b.kind == SqlValue::Null ? 0 : 1);
    return *compareValues(a, b, caseSensitive);
}

std::string textOf(const SqlValue& v) {
    switch (v.kind) {
    case SqlValue::Integer:
        return std::to_string(v.integer);
    case SqlValue::Real:
        return std::to_string(v.real);
    case SqlValue::DateTime:
        return formatSqlDateTime(v.dateTime);
    case SqlValue::Text:
        return v.text;
    case SqlValue::Null:
        break;
    }
    return {};
}

} // namespace standin
