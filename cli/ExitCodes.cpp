#include "cli/ExitCodes.h"

namespace cli {

int severity(ExitCode code) {
    switch (code) {
    case AllHealthy:
        return 0;
    case DamageFound:
        return 1;
    case Failed:
        return 2;
    case DatabaseBusy:
        return 3;
    case ConnectFailed:
        return 4;
    case UsageError:
        return 5;
    case Cancelled:
        return 6;
    }
    return 0;
}

} // namespace cli
