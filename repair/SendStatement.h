#pragma once

#include "repair/RepairReport.h"

#include <chrono>
#include <functional>

namespace repair {

// Sends one statement and records it with what came back: every message, the first error,
// the time it took and how it ended. Never throws: a link that is not open, or a failure
// of the driver call itself, ends in the record.
StatementRecord sendStatement(serveraccess::Connection& connection, RepairStep step,
                              const QString& sql,
                              StatementRecord::Purpose purpose = StatementRecord::Purpose::Run);

// The server's answers to a statement on a database another session still holds (the old,
// lost one, being rolled back): 5064 and 924.
bool heldByOtherSession(const StatementRecord& record);

// Sends the statement, and again every half second while another session holds the
// database, until waitLimit has passed; the last try is returned, their number in tries.
// waiting is called once, before the first retry.
StatementRecord sendWhileHeld(serveraccess::Connection& connection, RepairStep step,
                              const QString& sql, StatementRecord::Purpose purpose,
                              std::chrono::milliseconds waitLimit,
                              const std::function<void()>& waiting, int& tries);

} // namespace repair
