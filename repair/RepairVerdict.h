#pragma once

#include "repair/RepairReport.h"

namespace repair {

// What a run came to, in one judgement both front doors word the same way: a kind and
// the numbers its sentence needs, never a text.
struct RepairVerdict {
    enum class Kind {
        Healthy,       // checked, no errors found
        Mended,        // errors found, REPAIR_REBUILD mended every one
        DamageLeft,    // errors found that REPAIR_REBUILD left as they were
        Busy,          // single-user mode refused: other sessions use the database
        CouldNotCheck, // the checks did not run to their end for a reason not about the data
        Cancelled,     // the operator stopped the run
        Failed,        // the checks ended, but the run did not (the return to multi-user mode)
    };
    Kind kind = Kind::Failed;
    qint64 found = 0;      // errors the checks found (Mended, DamageLeft)
    qint64 fixed = 0;      // of which mended (Mended, DamageLeft)
    int reason = 0;        // the server's error number that stopped the run; 0 when none
    bool linkLost = false; // the link to the server went, so no error number came
};

RepairVerdict repairVerdict(const RepairReport& report);

} // namespace repair
