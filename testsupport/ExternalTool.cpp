#include "testsupport/ExternalTool.h"

#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

void endWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

ToolRun runExternalTool(const QString& program, const QStringList& args, const QByteArray& input,
                        int timeoutMs) {
    ToolRun run;
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        run.failure = program + " is not installed (scripts/install-deps.sh installs it)";
        return run;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        run.failure = program + " could not be started: " + p.errorString();
        return run;
    }
    p.write(input);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished)
        p.kill();
    run.output = QString::fromUtf8(p.readAll());
    run.exitCode = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (!finished)
        run.failure = program + " did not finish within " + QString::number(timeoutMs) + " ms";
    else if (run.exitCode != 0)
        run.failure = program + " exited with " + QString::number(run.exitCode);
    run.ok = run.failure.isEmpty();
    if (!run.ok)
        run.failure += "; its output:\n" + run.output;
    return run;
}

} // namespace testsupport
