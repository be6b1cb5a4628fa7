#pragma once

#include <QStringList>

// One piece of the benchmark's work repeated in a process of its own, against a stand-in
// in another process, so that perf, callgrind, strace, ltrace and heaptrack see the tool's
// side alone (docs/performance.md has the commands).
namespace bench {

// Modes of "velkaro_bench --profile MODE ...":
// "scenario list|repair|load|slow N": prints the stand-in scenario the benchmark uses.
// "loop KIND PORT COUNT [N]": runs KIND COUNT times against 127.0.0.1,PORT and prints
// each run's milliseconds and their median. KIND: dropdown (the window's drop-down,
// N databases), open (a login through serveraccess::Connection and its close), raw (a
// login through the bare driver, the list of N databases, the logout), repair (the
// window's repair of "One"), repair-wide (of "Wide", the repair scenario's N tables),
// concurrent (N threads, each a login and a repair),
// concurrent-open (N threads, each a login through serveraccess::Connection and its
// logout), concurrent-raw (N threads, each a login through the bare driver and its logout).
// "smaps-tool PORT N DIR": the tool's window, shown, then listing N databases; copies
// /proc/self/smaps to DIR/shown.smaps, then DIR/listed.smaps. "smaps-bare DIR": a bare
// Qt window's to DIR/bare.smaps.
// Returns the exit code.
int runProfileMode(int argc, char** argv, const QStringList& args);

} // namespace bench
