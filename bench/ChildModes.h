#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// Figures that belong to a whole process (start-up, peak memory) come from child
// processes of this program, each measuring itself.
namespace bench {

// Runs the child mode named in args (after "--child"); returns the exit code.
int runChild(int argc, char** argv, const QStringList& args);

// How the tool's discovery target behaves in a start-up run.
enum class Discovery { Responder, Silent, Refused };

// Milliseconds from starting the child to its window's first paint: the tool's window
// (its discovery asking a browser on 127.0.0.1:udpPort), a window showing the tool's texts
// in its fonts and nothing else, and a bare window.
double toolStartupMs(Discovery discovery, uint16_t udpPort);
double textsStartupMs();
double minimalStartupMs();

// Milliseconds of `rounds` network searches (F5) with three servers answering, each from
// the key to the end of the search. They run in a child in private network namespaces;
// throws when that child cannot make them (it needs root).
std::vector<double> networkSearchMs(int rounds);

// Peak resident memory (VmHWM, MiB) of the tool after listing `databases` from the
// stand-in, of a minimal Qt Widgets window, and of the start-up rows' window showing the
// tool's texts in its fonts. shownMiB, when given, gets the
// tool's peak before it listed anything.
double toolPeakMiB(uint16_t tdsPort, int databases, double* shownMiB = nullptr);
double minimalPeakMiB();
double textsPeakMiB();

} // namespace bench
