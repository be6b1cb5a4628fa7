#pragma once

#include "cli/ExitCodes.h"
#include "repair/DatabaseFacts.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

namespace cli {

// How a result reads to a monitoring system (the monitoring plugins' states).
enum class Health { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// What came of one database (or of a server that could not be reached or listed).
struct DatabaseResult {
    QString server;
    QString database; // empty: the server itself
    ExitCode code = AllHealthy;
    QString status; // the 结果 column
    QString detail; // the 说明 column: the tool's reason, the server's words quoted after it
    // The JSON line: the history's record format for a run; empty when there is none, and
    // then made of outcome and reason.
    QJsonObject record;
    QString outcome; // the JSON outcome key when there is no record ("unreachable", ...)
    // Passed over (not online, read-only): not an error of the run, but not checked either.
    bool skipped = false;
    // The check ran to its end, so found and fixed are the server's counts.
    bool checked = false;
    qint64 found = 0, fixed = 0;
    double seconds = 0;
    QDateTime ended;                            // UTC
    std::optional<int> dbid;                    // list
    std::optional<repair::DatabaseFacts> facts; // status
};

Health healthOf(const DatabaseResult& result);

enum class OutputForm { Table, Json, Nagios };

// Everything the run writes, from any thread: JSON lines on stdout as each database ends
// (--json), otherwise a table (or the one --nagios line) at the end; progress and notes on
// stderr; the summary line.
class Reporter {
  public:
    Reporter(OutputForm form, bool quiet, bool progress);

    void note(const QString& server, const QString& text);
    void progress(const QString& server, const QString& database, const QString& text);
    void add(DatabaseResult result);
    bool showsProgress() const { return progress_; }
    // Prints the table or the --nagios line and the summary; the code of the whole run.
    int finish();
    // After finish(): every result, in the order they came.
    const std::vector<DatabaseResult>& results() const { return results_; }

  private:
    QString table() const;
    QString statusTable() const;

    std::mutex mutex_;
    OutputForm form_;
    bool quiet_;
    bool progress_;
    std::vector<DatabaseResult> results_;
};

// One JSON line for a result: its record, or what is known without one.
QJsonObject jsonOf(const DatabaseResult& result);

} // namespace cli
