#pragma once

#include "operations/RepairHistory.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// Which history records to print; empty filters take everything.
struct HistoryFilter {
    QString server;   // exact, case-insensitive
    QString database; // a name or a wildcard
    QString outcome;  // one of historyOutcomes()
    std::optional<operations::RepairHistory::Kind> kind;
    std::optional<QDate> since, until; // by the record's time (UTC), inclusive
};

// The outcomes a run can have in the history: repaired, failed, cancelled, unfinished,
// and a check's healthy and damaged.
QStringList historyOutcomes();

// Prints the repair history's records that pass: as they are (JSON lines) or as a table.
// Lines that cannot be read, and fields this version does not know, are passed over.
// Returns the exit code.
int printHistory(const QString& path, const HistoryFilter& filter, bool json);

} // namespace cli
