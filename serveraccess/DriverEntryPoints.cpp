#include "serveraccess/DriverEntryPoints.h"

#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sqlext.h>
#include <string>

namespace serveraccess {

namespace {

// The driver manager loaded the driver by its full path; find that loaded object by
// the file name the driver reports, and look its entry points up there.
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

DriverEntryPoints DriverEntryPoints::of(SQLHDBC connection) {
    char name[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_DRIVER_NAME, name, sizeof name, &length)))
        return {};
    // The reference dlopen takes keeps the library loaded for as long as the pointers live.
    static std::mutex mutex;
    static std::map<std::string, DriverEntryPoints> found;
    const std::lock_guard lock(mutex);
    auto known = found.find(name);
    if (known == found.end()) {
        DriverEntryPoints e;
        if (void* library = loadedLibrary(name)) {
            e.execDirect = reinterpret_cast<ExecDirectW>(dlsym(library, "SQLExecDirectW"));
            e.moreResults = reinterpret_cast<MoreResults>(dlsym(library, "SQLMoreResults"));
            e.diagField = reinterpret_cast<GetDiagFieldW>(dlsym(library, "SQLGetDiagFieldW"));
            e.error = reinterpret_cast<ErrorW>(dlsym(library, "SQLErrorW"));
            e.diagRec = reinterpret_cast<GetDiagRecW>(dlsym(library, "SQLGetDiagRecW"));
        }
        known = found.emplace(name, e).first;
    }
    return known->second;
}

SQLHANDLE driverHandle(SQLHDBC connection, SQLSMALLINT handleType, SQLHANDLE handle) {
    // For SQL_DRIVER_HSTMT the buffer carries the statement handle in and the driver's out.
    SQLHANDLE value = handle;
    const SQLUSMALLINT info = handleType == SQL_HANDLE_STMT ? SQL_DRIVER_HSTMT : SQL_DRIVER_HDBC;
    if (!SQL_SUCCEEDED(SQLGetInfo(connection, info, &value, sizeof value, nullptr)))
        return nullptr;
    return value;
}

} // namespace serveraccess
