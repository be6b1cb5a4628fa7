#pragma once

#include "cli/ExitCodes.h"

#include <QJsonObject>
#include <QString>
#include <mutex>
#include <vector>

namespace cli {

// What came of one database (or of a server that could not be reached).
struct DatabaseResult {
    QString server;
    QString database; // empty: the server itself
    ExitCode code = AllHealthy;
    QString status;     // a word for the table
    QString detail;     // what the server or the driver said, in short
    QJsonObject record; // the history's record format; empty when there is none
};

// Everything the run writes, from any thread: JSON lines on stdout as each database ends
// (--json), otherwise a table at the end; progress and notes on stderr; the summary line.
class Reporter {
  public:
    Reporter(bool json, bool progress);

    void note(const QString& server, const QString& text);
    void progress(const QString& server, const QString& database, const QString& text);
    void add(DatabaseResult result);
    bool showsProgress() const { return progress_; }
    // Prints the table (without --json) and the summary line; the code of the whole run.
    ExitCode finish();

  private:
    std::mutex mutex_;
    bool json_;
    bool progress_;
    std::vector<DatabaseResult> results_;
};

// Pads to a width in terminal columns (a Chinese character takes two).
QString padded(const QString& text, int columns);

} // namespace cli
