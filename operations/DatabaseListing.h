#pragma once

#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"
#include "serveraccess/PackedStringList.h"

#include <optional>
#include <string>

namespace operations {

// What reading the database list came to. The names read before an error stay.
struct ListResult {
    serveraccess::PackedStringList names;
    std::optional<serveraccess::DbError> error;
    std::optional<std::string> otherError;
};

// Reads the whole list over the connection into result, keeping what was read before an
// error; on the caller's thread (a worker's: ConnectTask reads it after the login).
void readDatabaseList(ListResult& result, serveraccess::Connection& connection);

} // namespace operations
