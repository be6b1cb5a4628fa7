#include "testsupport/StandInProgram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <stdexcept>

namespace testsupport {

StandInProgram::StandInProgram(const std::string& scenarioJson, const QStringList& extraArgs) {
    const QString scenario = dir_.filePath(QStringLiteral("scenario.json"));
    QFile file(scenario);
    if (!dir_.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write(scenarioJson.data(), qint64(scenarioJson.size())) != qint64(scenarioJson.size()))
        throw std::runtime_error("cannot write the stand-in's scenario");
    file.close();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(VELKARO_SQLSTANDIN),
                   QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                               QStringLiteral("--scenario"), scenario} +
                       extraArgs);
    // It says where it listens once it does.
    const QDeadlineTimer deadline(30000);
    QByteArray said;
    while (!said.contains('\n') && process_.waitForReadyRead(int(deadline.remainingTime())))
        said += process_.readAllStandardOutput();
    const QByteArray first = said.left(said.indexOf('\n'));
    const QByteArray prefix = "tds 127.0.0.1:";
    bool ok = false;
    if (first.startsWith(prefix))
        port_ = uint16_t(first.mid(prefix.size()).toUInt(&ok));
    if (!ok)
        throw std::runtime_error("the stand-in program did not start: " + said.toStdString());
}

StandInProgram::~StandInProgram() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000))
        kill();
}

void StandInProgram::kill() {
    process_.kill();
    process_.waitForFinished();
}

} // namespace testsupport
