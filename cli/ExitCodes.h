#pragma once

// The exit codes scripts and monitoring read (also in the man page and --help). When
// several databases end differently, the most serious outcome decides.
namespace cli {

enum ExitCode : int {
    AllHealthy = 0,    // every database healthy, repaired or back in multi-user mode
    DamageFound = 1,   // a check found damage, or a repair left some
    ConnectFailed = 2, // a server could not be reached or refused the login
    DatabaseBusy = 3,  // single-user mode refused: others use the database
    Failed = 4,        // any other error (a statement failed, a database not found)
    Cancelled = 5,     // Ctrl-C or SIGTERM
    UsageError = 64,   // the command line or an input file could not be used
};

// How serious an outcome is, for picking the code of a whole run.
int severity(ExitCode code);

} // namespace cli
