#include "serveraccess/DriverDiagnostics.h"

#include <climits>
#include <set>
#include <sqlext.h>
#include <tuple>

namespace serveraccess {

namespace {

// The most characters of a text the field call can give: its byte count is 16 bits.
constexpr qsizetype FieldCallRoom = SHRT_MAX / qsizetype(sizeof(SQLWCHAR)) - 1;

} // namespace

DriverDiagnostics::DriverDiagnostics(SQLHDBC connection)
    : dbc_(connection), driver_(DriverEntryPoints::of(connection)) {}

QString DriverDiagnostics::text(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLSMALLINT record,
                                SQLSMALLINT field) const {
    std::vector<SQLWCHAR> buffer(1024);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc =
        driver_.diagField(handleType, driverHandle, record, field, buffer.data(),
                          static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    if (rc == SQL_SUCCESS_WITH_INFO &&
        (bytes < 0 || bytes >= static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)))) {
        // A length past the counter's range wraps: then the most the call can give.
        buffer.resize(bytes < 0 ? size_t(FieldCallRoom) + 1
                                : std::min(static_cast<size_t>(bytes) / sizeof(SQLWCHAR) + 1,
                                           size_t(FieldCallRoom) + 1));
        rc = driver_.diagField(handleType, driverHandle, record, field, buffer.data(),
                               static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    const qsizetype room = qsizetype(buffer.size()) - 1;
    const qsizetype chars =
        bytes < 0 ? room : std::min<qsizetype>(bytes / qsizetype(sizeof(SQLWCHAR)), room);
    return fromWide(buffer.data(), chars);
}

QString DriverDiagnostics::messageText(SQLSMALLINT handleType, SQLHANDLE driverHandle,
                                       SQLSMALLINT record, SQLWCHAR* state,
                                       SQLINTEGER* native) const {
    std::vector<SQLWCHAR> buffer(1024);
    SQLSMALLINT chars = 0;
    auto read = [&] {
        return driver_.diagRec(handleType, driverHandle, record, state, native, buffer.data(),
                               static_cast<SQLSMALLINT>(buffer.size()), &chars);
    };
    SQLRETURN rc = read();
    if (rc == SQL_SUCCESS_WITH_INFO &&
        (chars < 0 || chars >= static_cast<SQLSMALLINT>(buffer.size()))) {
        // A length past the counter's range wraps: then the most the call can give.
        buffer.resize(chars < 0 ? size_t(SHRT_MAX) : size_t(chars) + 1);
        rc = read();
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    const qsizetype length = chars < 0 ? qsizetype(buffer.size()) - 1
                                       : std::min<qsizetype>(chars, qsizetype(buffer.size()) - 1);
    return fromWide(buffer.data(), length);
}

namespace {

// How often a long reading asks whether to stop.
constexpr SQLINTEGER StopAskedEvery = 256;

bool stopped(const DriverDiagnostics::Stop& stop, SQLINTEGER i) {
    return stop && i % StopAskedEvery == 0 && stop();
}

} // namespace

std::vector<OdbcDiagnostic> DriverDiagnostics::read(SQLSMALLINT handleType, SQLHANDLE handle,
                                                    const Stop& stop) const {
    const SQLHANDLE h = driver_.diagField ? driverHandle(dbc_, handleType, handle) : nullptr;
    if (!h)
        return readDiagnostics(handleType, handle);
    SQLINTEGER count = 0;
    if (!SQL_SUCCEEDED(driver_.diagField(handleType, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr)))
        return readDiagnostics(handleType, handle);
    std::vector<OdbcDiagnostic> records;
    records.reserve(static_cast<size_t>(std::max<SQLINTEGER>(count, 0)));
    readNumbered(handleType, h, std::min<SQLINTEGER>(count, SHRT_MAX), records, stop);
    if (count > SQLINTEGER(SHRT_MAX) && records.size() == size_t(SHRT_MAX) &&
        handleType == SQL_HANDLE_STMT && driver_.error)
        readBeyondRecordNumbers(h, count, records, stop);
    return records;
}

void DriverDiagnostics::readNumbered(SQLSMALLINT handleType, SQLHANDLE h, SQLINTEGER count,
                                     std::vector<OdbcDiagnostic>& out, const Stop& stop) const {
    // The field call counts the text in bytes in a 16-bit number, which holds no more than
    // 16,383 characters; the record call counts characters, up to 32,767, and a server message
    // may be longer than the first (up to 65,535 on the wire). But FreeTDS's record call
    // first sorts every record of the handle (errors first), in time growing with the square
    // of their number, and numbers them anew: the texts are read by field call, and only one
    // that filled the field call's room, or holds a '?' (where FreeTDS's field call puts a
    // character it cannot convert, its record call a replacement character), is read again
    // by record call, after all the others.
    std::vector<size_t> cut;
    for (SQLINTEGER i = 1; i <= count && i <= SQLINTEGER(SHRT_MAX); ++i) {
        if (stopped(stop, i))
            break;
        const auto record = static_cast<SQLSMALLINT>(i);
        OdbcDiagnostic d;
        d.sqlState = text(handleType, h, record, SQL_DIAG_SQLSTATE).left(5);
        SQLINTEGER native = 0;
        driver_.diagField(handleType, h, record, SQL_DIAG_NATIVE, &native, 0, nullptr);
        d.nativeError = static_cast<int>(native);
        const QString message = text(handleType, h, record, SQL_DIAG_MESSAGE_TEXT);
        if (message.size() >= FieldCallRoom || message.contains(u'?'))
            cut.push_back(out.size());
        d.text = withoutComponentPrefixes(message);
        out.push_back(std::move(d));
    }
    if (cut.empty() || !driver_.diagRec)
        return;
    // Matched by what the field call read: state, number and the text up to its end or its
    // first '?'.
    std::vector<bool> taken(static_cast<size_t>(count) + 1, false);
    for (const size_t at : cut) {
        OdbcDiagnostic& d = out[at];
        const qsizetype question = d.text.indexOf(u'?');
        const QString known = d.text.left(question >= 0 ? question : d.text.size() - 1);
        for (SQLINTEGER i = 1; i <= count && i <= SQLINTEGER(SHRT_MAX); ++i) {
            if (taken[size_t(i)])
                continue;
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            const QString whole = withoutComponentPrefixes(
                messageText(handleType, h, static_cast<SQLSMALLINT>(i), state, &native));
            if (native != d.nativeError || fromWide(state, 5) != d.sqlState ||
                !whole.startsWith(known))
                continue;
            taken[size_t(i)] = true;
            d.text = whole;
            break;
        }
    }
}

void DriverDiagnostics::readBeyondRecordNumbers(SQLHANDLE driverStatement, SQLINTEGER count,
                                                std::vector<OdbcDiagnostic>& records,
                                                const Stop& stop) const {
    // Only SQLError reaches past record 32,767: it hands out record 1 and removes it, after
    // the driver has put the records in its own order (FreeTDS: errors first, in the order
    // they came). Just enough are taken that way for the rest to be numbered, and those are
    // read by number: each removal moves every record behind it. Of this whole set, each
    // record already read is matched off once; what is left follows, in the driver's order.
    std::vector<OdbcDiagnostic> all;
    all.reserve(static_cast<size_t>(count));
    std::vector<SQLWCHAR> buffer(4096);
    for (SQLINTEGER left = count; left > SQLINTEGER(SHRT_MAX);) {
        if (stopped(stop, left))
            return;
        SQLWCHAR state[24] = {}; // the driver allows itself 24
        SQLINTEGER native = 0;
        SQLSMALLINT chars = 0;
        SQLRETURN rc =
            driver_.error(nullptr, nullptr, driverStatement, state, &native, buffer.data(),
                          static_cast<SQLSMALLINT>(buffer.size()), &chars);
        if (rc == SQL_SUCCESS_WITH_INFO && chars >= static_cast<SQLSMALLINT>(buffer.size())) {
            // Truncated: the record stays first until it is read whole.
            buffer.resize(static_cast<size_t>(chars) + 1);
            continue;
        }
        if (rc != SQL_SUCCESS)
            return;
        OdbcDiagnostic d;
        d.sqlState = fromWide(state, 5);
        d.nativeError = static_cast<int>(native);
        d.text = withoutComponentPrefixes(
            fromWide(buffer.data(), std::min<qsizetype>(chars, qsizetype(buffer.size()) - 1)));
        all.push_back(std::move(d));
        --left;
    }
    SQLINTEGER rest = 0;
    if (!SQL_SUCCEEDED(driver_.diagField(SQL_HANDLE_STMT, driverStatement, 0, SQL_DIAG_NUMBER,
                                         &rest, 0, nullptr)))
        return;
    readNumbered(SQL_HANDLE_STMT, driverStatement, rest, all, stop);

    std::multiset<std::tuple<int, QString, QString>> seen;
    for (const OdbcDiagnostic& d : records)
        seen.emplace(d.nativeError, d.sqlState, d.text);
    for (OdbcDiagnostic& d : all) {
        const auto known = seen.find({d.nativeError, d.sqlState, d.text});
        if (known != seen.end()) {
            seen.erase(known);
            continue;
        }
        records.push_back(std::move(d));
    }
}

std::optional<int> DriverDiagnostics::sessionId(SQLSMALLINT handleType, SQLHANDLE handle) const {
    const SQLHANDLE h = driver_.diagField ? driverHandle(dbc_, handleType, handle) : nullptr;
    if (!h)
        return std::nullopt;
    bool ok = false;
    const int id = text(handleType, h, 1, SQL_DIAG_CONNECTION_NAME).toInt(&ok);
    return ok && id > 0 ? std::optional<int>(id) : std::nullopt;
}

} // namespace serveraccess
