#pragma once

#include <QString>
#include <functional>

namespace serveraccess {

class Connection;

// Lists every database of the server on the open connection in database-number
// order, handing each name to append as it is read. Errors are thrown; the
// names handed over before the error stay with the caller.
void listDatabases(Connection& connection, const std::function<void(const QString&)>& append);

} // namespace serveraccess
