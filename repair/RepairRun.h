#pragma once

#include <QString>

namespace serveraccess {
class Connection;
}

namespace repair {

enum class RepairOutcome { Repaired, Failed };

// Runs the repair statements one after the other on an open connection. When
// one fails, the database is taken out of single-user mode again (if the link
// still stands) and Failed is returned; an error from that recovery statement
// is not caught and leaves this function.
RepairOutcome runRepair(serveraccess::Connection& connection, const QString& database);

} // namespace repair
