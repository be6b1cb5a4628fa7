#include "serveraccess/DriverDiagnostics.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <set>
#include <sqlext.h>
#include <string>
#include <tuple>

namespace serveraccess {

namespace {

// The driver manager loaded the driver by its full path; find that loaded object by
// the file name the driver reports, and look its entry point up there.
void* loadedLibrary(const std::string& fileName) {
    struct Search {
        std::string suffix;
        std::string path;
    } search{"/" + fileName, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= s->suffix.size() &&
                name.compare(name.size() - s->suffix.size(), s->suffix.size(), s->suffix) == 0) {
                s->path = name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.path.empty() ? nullptr : dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

} // namespace

DriverDiagnostics::DriverDiagnostics(SQLHDBC connection) : dbc_(connection) {
    char name[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, &length)))
        return;
    // Looked up once per driver and process; the reference taken keeps the library loaded
    // for as long as the pointer is kept.
    static std::mutex mutex;
    static std::map<std::string, Entries> found;
    const std::lock_guard lock(mutex);
    auto known = found.find(name);
    if (known == found.end()) {
        Entries e;
        if (void* library = loadedLibrary(name)) {
            e.field = reinterpret_cast<GetDiagFieldW>(dlsym(library, "SQLGetDiagFieldW"));
            e.error = reinterpret_cast<ErrorW>(dlsym(library, "SQLErrorW"));
        }
        known = found.emplace(name, e).first;
    }
    field_ = known->second.field;
    error_ = known->second.error;
}

SQLHANDLE DriverDiagnostics::driverHandle(SQLSMALLINT handleType, SQLHANDLE handle) const {
    // For SQL_DRIVER_HSTMT the buffer carries the statement handle in and the driver's out.
    SQLHANDLE value = handle;
    const SQLUSMALLINT info = handleType == SQL_HANDLE_STMT ? SQL_DRIVER_HSTMT : SQL_DRIVER_HDBC;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, info, &value, sizeof value, nullptr)))
        return nullptr;
    return value;
}

QString DriverDiagnostics::text(SQLSMALLINT handleType, SQLHANDLE driverHandle, SQLSMALLINT record,
                                SQLSMALLINT field) const {
    std::vector<SQLWCHAR> buffer(1024);
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = field_(handleType, driverHandle, record, field, buffer.data(),
                          static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    if (rc == SQL_SUCCESS_WITH_INFO &&
        bytes >= static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR))) {
        buffer.resize(static_cast<size_t>(bytes) / sizeof(SQLWCHAR) + 1);
        rc = field_(handleType, driverHandle, record, field, buffer.data(),
                    static_cast<SQLSMALLINT>(buffer.size() * sizeof(SQLWCHAR)), &bytes);
    }
    if (!SQL_SUCCEEDED(rc))
        return {};
    const qsizetype chars =
        std::min<qsizetype>(bytes / qsizetype(sizeof(SQLWCHAR)), qsizetype(buffer.size()) - 1);
    return fromWide(buffer.data(), chars);
}

std::vector<OdbcDiagnostic> DriverDiagnostics::read(SQLSMALLINT handleType,
                                                    SQLHANDLE handle) const {
    const SQLHANDLE h = field_ ? driverHandle(handleType, handle) : nullptr;
    if (!h)
        return readDiagnostics(handleType, handle);
    SQLINTEGER count = 0;
    if (!SQL_SUCCEEDED(field_(handleType, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr)))
        return readDiagnostics(handleType, handle);
    std::vector<OdbcDiagnostic> records;
    records.reserve(static_cast<size_t>(std::max<SQLINTEGER>(count, 0)));
    for (SQLINTEGER i = 1; i <= count && i <= SQLINTEGER(SHRT_MAX); ++i) {
        const auto record = static_cast<SQLSMALLINT>(i);
        OdbcDiagnostic d;
        d.sqlState = text(handleType, h, record, SQL_DIAG_SQLSTATE).left(5);
        SQLINTEGER native = 0;
        field_(handleType, h, record, SQL_DIAG_NATIVE, &native, 0, nullptr);
        d.nativeError = static_cast<int>(native);
        d.text = withoutComponentPrefixes(text(handleType, h, record, SQL_DIAG_MESSAGE_TEXT));
        records.push_back(std::move(d));
    }
    if (count > SQLINTEGER(SHRT_MAX) && handleType == SQL_HANDLE_STMT && error_)
        readBeyondRecordNumbers(h, records);
    return records;
}

void DriverDiagnostics::readBeyondRecordNumbers(SQLHANDLE driverStatement,
                                                std::vector<OdbcDiagnostic>& records) const {
    // SQLError hands the records out in its own order, the ones already read among them: each
    // record read by number is matched off once, what is left follows.
    std::multiset<std::tuple<int, QString, QString>> seen;
    for (const OdbcDiagnostic& d : records)
        seen.emplace(d.nativeError, d.sqlState, d.text);
    std::vector<SQLWCHAR> buffer(4096);
    for (;;) {
        SQLWCHAR state[24] = {}; // the driver allows itself 24
        SQLINTEGER native = 0;
        SQLSMALLINT chars = 0;
        SQLRETURN rc = error_(nullptr, nullptr, driverStatement, state, &native, buffer.data(),
                              static_cast<SQLSMALLINT>(buffer.size()), &chars);
        if (rc == SQL_SUCCESS_WITH_INFO && chars >= static_cast<SQLSMALLINT>(buffer.size())) {
            // Truncated: the record stays first until it is read whole.
            buffer.resize(static_cast<size_t>(chars) + 1);
            continue;
        }
        if (rc != SQL_SUCCESS)
            break;
        OdbcDiagnostic d;
        d.sqlState = fromWide(state, 5);
        d.nativeError = static_cast<int>(native);
        d.text = withoutComponentPrefixes(
            fromWide(buffer.data(), std::min<qsizetype>(chars, qsizetype(buffer.size()) - 1)));
        const auto known = seen.find({d.nativeError, d.sqlState, d.text});
        if (known != seen.end()) {
            seen.erase(known);
            continue;
        }
        records.push_back(std::move(d));
    }
}

std::optional<int> DriverDiagnostics::sessionId(SQLSMALLINT handleType, SQLHANDLE handle) const {
    const SQLHANDLE h = field_ ? driverHandle(handleType, handle) : nullptr;
    if (!h)
        return std::nullopt;
    bool ok = false;
    const int id = text(handleType, h, 1, SQL_DIAG_CONNECTION_NAME).toInt(&ok);
    return ok && id > 0 ? std::optional<int>(id) : std::nullopt;
}

} // namespace serveraccess
