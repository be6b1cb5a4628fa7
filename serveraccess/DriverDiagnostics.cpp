#include "serveraccess/DriverDiagnostics.h"

#include <climits>
#include <iterator>
#include <set>
#include <sqlext.h>
#include <tuple>

namespace serveraccess {

DriverDiagnostics::DriverDiagnostics(SQLHDBC connection)
    : dbc_(connection), driver_(DriverEntryPoints::of(connection)) {}

QString DriverDiagnostics::text(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLSMALLINT record,
                                SQLSMALLINT field, bool* cut) const {
    std::vector<SQLWCHAR> buffer(1024);
    SQLSMALLINT bytes = 0;
    auto read = [&] {
        return driver_.diagField(handleType, driverHandle, record, field, buffer.data(),
                                 static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)),
                                 &bytes);
    };
    const auto capacity = [&] { return SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)); };
    SQLRETURN rc = read();
    if (rc == SQL_SUCCESS_WITH_INFO && bytes >= capacity()) {
        buffer.resize(static_cast<size_t>(bytes) / sizeof(SQLWCHAR) + 1);
        rc = read();
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    // The byte count is a 16-bit number: past 16,383 characters it wraps or stops short.
    if (cut)
        *cut = rc == SQL_SUCCESS_WITH_INFO && (bytes < 0 || bytes >= capacity());
    const qsizetype chars = bytes < 0 ? qsizetype(buffer.size()) - 1
                                      : std::min<qsizetype>(bytes / qsizetype(sizeof(SQLWCHAR)),
                                                            qsizetype(buffer.size()) - 1);
    return fromWide(buffer.data(), chars);
}

std::optional<OdbcDiagnostic> DriverDiagnostics::wholeRecord(SQLSMALLINT handleType,
                                                             SQLHANDLE driverHandle,
                                                             SQLSMALLINT record) const {
    std::vector<SQLWCHAR> buffer(1024);
    SQLWCHAR state[24] = {}; // the driver allows itself 24, whatever the standard says
    SQLINTEGER native = 0;
    SQLSMALLINT chars = 0;
    auto read = [&] {
        return driver_.diagRec(handleType, driverHandle, record, state, &native, buffer.data(),
                               static_cast<SQLSMALLINT>(buffer.size()), &chars);
    };
    SQLRETURN rc = read();
    if (rc == SQL_SUCCESS_WITH_INFO &&
        (chars < 0 || chars >= static_cast<SQLSMALLINT>(buffer.size()))) {
        buffer.resize(chars < 0 ? size_t(SHRT_MAX) : size_t(chars) + 1);
        rc = read();
    }
    if (!SQL_SUCCEEDED(rc))
        return std::nullopt;
    const qsizetype length = chars < 0 ? qsizetype(buffer.size()) - 1
                                       : std::min<qsizetype>(chars, qsizetype(buffer.size()) - 1);
    return OdbcDiagnostic{fromWide(state, 5), static_cast<int>(native),
                          withoutComponentPrefixes(fromWide(buffer.data(), length))};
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
    const size_t first = out.size();
    bool anyCut = false;
    for (SQLINTEGER i = 1; i <= count && i <= SQLINTEGER(SHRT_MAX); ++i) {
        if (stopped(stop, i))
            return;
        const auto record = static_cast<SQLSMALLINT>(i);
        OdbcDiagnostic d;
        d.sqlState = text(handleType, h, record, SQL_DIAG_SQLSTATE).left(5);
        SQLINTEGER native = 0;
        driver_.diagField(handleType, h, record, SQL_DIAG_NATIVE, &native, 0, nullptr);
        d.nativeError = static_cast<int>(native);
        bool cut = false;
        d.text = withoutComponentPrefixes(text(handleType, h, record, SQL_DIAG_MESSAGE_TEXT, &cut));
        anyCut = anyCut || cut;
        out.push_back(std::move(d));
    }
    if (!anyCut || !driver_.diagRec)
        return;
    // A text longer than the field call can count: the record call counts characters
    // (up to 32,767), but FreeTDS puts the records in its own order first (errors first,
    // each kind in the order it came), so every field of every record is read again that
    // way, never the text of one record beside the number of another.
    std::vector<OdbcDiagnostic> again;
    for (SQLINTEGER i = 1; i <= count && i <= SQLINTEGER(SHRT_MAX); ++i) {
        if (stopped(stop, i))
            return;
        std::optional<OdbcDiagnostic> d = wholeRecord(handleType, h, static_cast<SQLSMALLINT>(i));
        if (!d)
            return; // keep what the field calls gave
        again.push_back(std::move(*d));
    }
    out.resize(first);
    std::move(again.begin(), again.end(), std::back_inserter(out));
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
        // Asked at every record: each call sorts and shifts the driver's whole list, and
        // takes milliseconds (far more on a loaded machine) with tens of thousands in it.
        if (stop && stop())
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
