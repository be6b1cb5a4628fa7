#include "cli/Reporter.h"

#include <QJsonDocument>
#include <cstdio>

namespace cli {

namespace {

int columnsOf(const QString& text) {
    int n = 0;
    for (const QChar c : text)
        n += c.unicode() >= 0x1100 ? 2 : 1;
    return n;
}

void writeOut(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

QString padded(const QString& text, int columns) {
    return text + QString(std::max(0, columns - columnsOf(text)), u' ');
}

Reporter::Reporter(bool json, bool progress) : json_(json), progress_(progress) {}

void Reporter::note(const QString& server, const QString& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s: %s\n", server.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
}

void Reporter::progress(const QString& server, const QString& database, const QString& text) {
    if (!progress_)
        return;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s %s: %s\n", server.toUtf8().constData(), database.toUtf8().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
}

void Reporter::add(DatabaseResult result) {
    std::lock_guard lock(mutex_);
    if (json_) {
        QJsonObject line = result.record;
        if (line.isEmpty()) // a server that could not be reached: no statement was sent
            line = QJsonObject{{QStringLiteral("server"), result.server},
                               {QStringLiteral("outcome"), QStringLiteral("not connected")},
                               {QStringLiteral("failure"), result.detail}};
        writeOut(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + u'\n');
    }
    results_.push_back(std::move(result));
}

ExitCode Reporter::finish() {
    std::lock_guard lock(mutex_);
    ExitCode code = AllHealthy;
    int healthy = 0, problems = 0;
    for (const DatabaseResult& r : results_) {
        if (severity(r.code) > severity(code))
            code = r.code;
        (r.code == AllHealthy ? healthy : problems)++;
    }
    if (!json_ && !results_.empty()) {
        int serverWidth = columnsOf(QStringLiteral("服务器")),
            dbWidth = columnsOf(QStringLiteral("数据库"));
        for (const DatabaseResult& r : results_) {
            serverWidth = std::max(serverWidth, columnsOf(r.server));
            dbWidth = std::max(dbWidth, columnsOf(r.database));
        }
        QString table = padded(QStringLiteral("服务器"), serverWidth + 2) +
                        padded(QStringLiteral("数据库"), dbWidth + 2) +
                        padded(QStringLiteral("结果"), 14) + QStringLiteral("说明\n");
        for (const DatabaseResult& r : results_)
            table += padded(r.server, serverWidth + 2) + padded(r.database, dbWidth + 2) +
                     padded(r.status, 14) + r.detail + u'\n';
        writeOut(table);
    }
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("共 %1 项: %2 项正常, %3 项有问题 (退出码 %4)")
                     .arg(results_.size())
                     .arg(healthy)
                     .arg(problems)
                     .arg(int(code))
                     .toUtf8()
                     .constData());
    return code;
}

} // namespace cli
