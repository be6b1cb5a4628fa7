#pragma once

#include "operations/StateCheckTask.h"
#include "repair/RepairReport.h"
#include "serveraccess/KerberosCheck.h"

#include <QString>
#include <optional>

namespace window {

// The "details" of the program's message boxes: what the server and the driver said,
// in the operator's words first and then in their own. Never a password or a
// connection string.
namespace details {

// After a repair, whatever its outcome: first a line saying plainly what the run came to.
QString repair(const repair::RepairReport& report);
// That first line alone.
QString verdictLine(const repair::RepairReport& report);

// After a failed connection, from the driver's or server's text (or the reason the
// settings were refused before anything was sent) and, for a Windows login that could
// not start, what this machine's Kerberos state says.
QString connectFailure(const QString& reason, bool windowsAuthentication,
                       const std::optional<serveraccess::KerberosFinding>& kerberos = {});

// After the start-up check of a run left unfinished: what was sent, and why it failed.
QString stateCheck(const operations::StateCheckResult& result);

// At most this many of a statement's messages are shown; the rest are counted.
inline constexpr int MessagesShown = 40;

} // namespace details

} // namespace window
