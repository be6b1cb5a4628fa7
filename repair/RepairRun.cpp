#include "repair/RepairRun.h"

#include "repair/RepairStatements.h"
#include "serveraccess/Connection.h"

#include <exception>

namespace repair {

RepairOutcome runRepair(serveraccess::Connection& connection, const QString& database) {
    try {
        for (const QString& statement : repairStatements(database))
            connection.execute(statement);
        return RepairOutcome::Repaired;
    } catch (const std::exception&) {
        // The server's text is not shown on this path; the caller reports failure.
    }
    if (connection.connected())
        connection.execute(multiUserStatement(database));
    return RepairOutcome::Failed;
}

} // namespace repair
