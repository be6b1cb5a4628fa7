#include "cli/HistoryCommand.h"

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/Targets.h"
#include "operations/RepairHistory.h"

#include <QDateTime>
#include <cstdio>

namespace cli {

QStringList historyOutcomes() {
    return {QStringLiteral("repaired"),   QStringLiteral("failed"),  QStringLiteral("cancelled"),
            QStringLiteral("unfinished"), QStringLiteral("healthy"), QStringLiteral("damaged")};
}

int printHistory(const QString& path, const HistoryFilter& filter, bool json) {
    using Run = operations::RepairHistory::Run;
    QString why;
    const std::vector<Run> runs = operations::RepairHistory(path).runs(&why);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "velkaro-cli: %s\n",
                     QStringLiteral("无法读取修复历史 %1: %2").arg(path, why).toUtf8().constData());
        return Failed;
    }
    const DatabaseSelection database(
        filter.database.isEmpty() ? QStringList() : QStringList{filter.database}, false);
    QString table;
    // One line per run: its finishing record, or its first record when it never finished
    // (killed mid-run). The start-up check's own records are not runs.
    for (const Run& run : runs) {
        const QString outcome = run.finished ? run.outcome : QStringLiteral("unfinished");
        if (!filter.server.isEmpty() && run.server.compare(filter.server, Qt::CaseInsensitive) != 0)
            continue;
        // A name given matches system databases too: history is only read.
        if (!filter.database.isEmpty() && database.choose({run.database}).isEmpty() &&
            run.database.compare(filter.database, Qt::CaseInsensitive) != 0)
            continue;
        if (!filter.outcome.isEmpty() && outcome != filter.outcome)
            continue;
        if (filter.kind && run.kind != *filter.kind)
            continue;
        const QDate day = run.time.toUTC().date();
        if ((filter.since && (!run.time.isValid() || day < *filter.since)) ||
            (filter.until && (!run.time.isValid() || day > *filter.until)))
            continue;
        if (json) {
            const QByteArray& line = run.finished ? run.finishedLine : run.lines.front();
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
            continue;
        }
        const QString kind = run.kind == operations::RepairHistory::Kind::Check
                                 ? QStringLiteral("check")
                                 : QStringLiteral("repair");
        QString shown = outcome;
        if (!run.dealtWith.isEmpty())
            shown += QStringLiteral(" (dealt with: %1)").arg(run.dealtWith);
        table += padded(run.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 21) +
                 padded(kind, 8) + padded(run.server, 24) + padded(run.database, 24) + shown +
                 u'\n';
    }
    if (!json && !table.isEmpty())
        std::fputs((padded(QStringLiteral("时间 (UTC)"), 21) + padded(QStringLiteral("类型"), 8) +
                    padded(QStringLiteral("服务器"), 24) + padded(QStringLiteral("数据库"), 24) +
                    QStringLiteral("结果\n") + table)
                       .toUtf8()
                       .constData(),
                   stdout);
    return AllHealthy;
}

} // namespace cli
