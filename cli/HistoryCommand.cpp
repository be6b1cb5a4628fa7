#include "cli/HistoryCommand.h"

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/Targets.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cstdio>
#include <vector>

namespace cli {

int printHistory(const QString& path, const HistoryFilter& filter, bool json) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists())
            return AllHealthy; // nothing was repaired yet
        std::fprintf(stderr, "velkaro-cli: %s\n",
                     QStringLiteral("无法读取修复历史 %1: %2")
                         .arg(path, file.errorString())
                         .toUtf8()
                         .constData());
        return Failed;
    }
    const DatabaseSelection database(
        filter.database.isEmpty() ? QStringList() : QStringList{filter.database}, false);
    // One line per run: its finished record, or its started record when it never finished
    // (killed mid-run). The start-up check's own records are not runs.
    QSet<QString> finished;
    std::vector<QByteArray> lines;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.isEmpty())
            continue;
        const QString event = r.value(QStringLiteral("event")).toString();
        if (event == QStringLiteral("finished"))
            finished.insert(r.value(QStringLiteral("runId")).toString());
        if (event.isEmpty() || event == QStringLiteral("finished") ||
            event == QStringLiteral("started"))
            lines.push_back(line);
    }
    QString table;
    for (const QByteArray& line : lines) {
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        const bool started = r.value(QStringLiteral("event")).toString() == u"started";
        if (started && finished.contains(r.value(QStringLiteral("runId")).toString()))
            continue;
        const QString server = r.value(QStringLiteral("server")).toString();
        const QString name = r.value(QStringLiteral("database")).toString();
        const QString outcome =
            started ? QStringLiteral("unfinished") : r.value(QStringLiteral("outcome")).toString();
        const QDateTime time =
            QDateTime::fromString(r.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!filter.server.isEmpty() && server.compare(filter.server, Qt::CaseInsensitive) != 0)
            continue;
        // A name given matches system databases too: history is only read.
        if (!filter.database.isEmpty() && database.choose({name}).isEmpty() &&
            name.compare(filter.database, Qt::CaseInsensitive) != 0)
            continue;
        if (!filter.outcome.isEmpty() && outcome != filter.outcome)
            continue;
        const QDate day = time.toUTC().date();
        if ((filter.since && (!time.isValid() || day < *filter.since)) ||
            (filter.until && (!time.isValid() || day > *filter.until)))
            continue;
        if (json) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
        } else {
            table += padded(time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 21) +
                     padded(server, 24) + padded(name, 24) + outcome + u'\n';
        }
    }
    if (!json && !table.isEmpty())
        std::fputs((padded(QStringLiteral("时间 (UTC)"), 21) +
                    padded(QStringLiteral("服务器"), 24) + padded(QStringLiteral("数据库"), 24) +
                    QStringLiteral("结果\n") + table)
                       .toUtf8()
                       .constData(),
                   stdout);
    return AllHealthy;
}

} // namespace cli
