#pragma once

#include "serveraccess/OdbcDiagnostics.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace repair {

// Errors a check found and fixed in one object (a table, or "the database" for damage
// not tied to any single object).
struct ObjectDamage {
    QString object;
    qint64 found = 0;
    qint64 fixed = 0;
};

// What DBCC CHECKDB or a run of DBCC CHECKTABLE reported, read from the server's own
// messages: the "found"/"fixed" summaries (8989, 8990, 8954 and 8912, 8949, 8950), the
// errors REPAIR_REBUILD mended (raised at severity 16 with "The error has been
// repaired."), and everything else the server raised as an error.
struct DbccOutcome {
    qint64 found = 0;
    qint64 fixed = 0;
    std::vector<ObjectDamage> objects; // each object that had errors, in report order
    QStringList unmended;              // errors left as they were, "number: text"
    bool repairLevelTooLow = false;    // 8958: a deeper repair is needed
    QString repairLevelAdvice;         // 8958's text, "number: text"
    // A summary's count could not be read as a number of errors (out of range, negative):
    // read as many errors, never as none.
    bool countsUnreadable = false;

    // Damage the repair mended is no failure; anything left, or any other error, is.
    bool succeeded() const {
        return unmended.isEmpty() && !repairLevelTooLow && !countsUnreadable && fixed >= found;
    }
};

// Reads the messages of CHECKDB (wholeDatabase) or of the per-table checks.
DbccOutcome readDbccOutcome(const std::vector<serveraccess::OdbcDiagnostic>& messages,
                            bool wholeDatabase);

} // namespace repair
