#include "operations/DatabaseListing.h"

#include "serveraccess/DatabaseList.h"

namespace operations {

void readDatabaseList(ListResult& result, serveraccess::Connection& connection) {
    try {
        serveraccess::listDatabases(connection,
                                    [&](const QString& name) { result.names.append(name); });
    } catch (const serveraccess::DbError& e) {
        result.error = e;
    } catch (const std::exception& e) {
        result.otherError = e.what();
    }
}

} // namespace operations
