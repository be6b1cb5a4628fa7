#pragma once

#include <QByteArray>
#include <QProcess>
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

// The process started by `process` is killed when this one ends, however it ends: a test that
// aborts must not leave an X server, a window manager or the program behind (holding the
// test runner's output open).
void endWithThisProcess(QProcess& process);

ToolRun runExternalTool(const QString& program, const QStringList& args, const QByteArray& input,
                        int timeoutMs = 30000);

} // namespace testsupport
