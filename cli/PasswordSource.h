#pragma once

#include <QString>

namespace cli {

// Where the password for SQL Server authentication comes from, never the command line
// (where every user of the machine can read it): VELKARO_PASSWORD, a file only its owner
// can read, or a prompt on the terminal without echo. Throws std::runtime_error saying why
// none could be had.
QString readPassword(const QString& passwordFile);
// The first line of a file only its owner can read or change; any other file is refused.
QString readPasswordFile(const QString& path);

// Puts the terminal's echo back if a prompt was cut short (a signal).
void restoreTerminal();

} // namespace cli
