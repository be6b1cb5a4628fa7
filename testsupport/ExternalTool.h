#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Runs an external client (tsql, isql, bsqldb) with the given input and keeps what it
// printed. A missing program, a time-out or a non-zero exit is a failure with a clear
// message that carries the program's own output.
struct ToolRun {
    bool ok = false;
    int exitCode = -1;
    QString output;  // stdout and stderr, merged
    QString failure; // why it failed, with the output; empty when ok
};

ToolRun runExternalTool(const QString& program, const QStringList& args, const QByteArray& input,
                        int timeoutMs = 30000);

} // namespace testsupport
