#include "cli/HistoryCommand.h"

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/Targets.h"
#include "cli/TextColumns.h"
#include "cli/Texts.h"
#include "operations/RepairHistory.h"

#include <QDateTime>
#include <cstdio>

namespace cli {

QStringList historyOutcomes() {
    return {QStringLiteral("repaired"),   QStringLiteral("failed"),  QStringLiteral("cancelled"),
            QStringLiteral("unfinished"), QStringLiteral("healthy"), QStringLiteral("damaged")};
}

namespace {

QString outcomeWord(const QString& outcome) {
    static const std::pair<const char*, const QString*> words[] = {
        {"repaired", &texts::OutcomeRepaired},
        {"failed", &texts::OutcomeFailed},
        {"cancelled", &texts::OutcomeCancelled},
        {"unfinished", &texts::OutcomeUnfinished},
        {"healthy", &texts::OutcomeHealthy},
        {"damaged", &texts::OutcomeDamaged},
        {"restored", &texts::OutcomeRestored},
        {"multi-user already", &texts::OutcomeMultiUserAlready},
    };
    for (const auto& [key, word] : words)
        if (outcome == QLatin1String(key))
            return *word;
    return cell(outcome); // a word of a later version: shown as it is
}

QString dealtWithWord(const QString& how) {
    if (how == u"restored")
        return texts::DealtRestored;
    if (how == u"multiUser")
        return texts::DealtMultiUser;
    if (how == u"noSuchDatabase")
        return texts::DealtNoSuchDatabase;
    return cell(how);
}

} // namespace

int printHistory(const QString& path, const HistoryFilter& filter, bool json) {
    using Run = operations::RepairHistory::Run;
    QString why;
    const std::vector<Run> runs = operations::RepairHistory(path).runs(&why);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "velkaro-cli: %s\n",
                     texts::HistoryUnreadable.arg(path, why).toUtf8().constData());
        return Failed;
    }
    const DatabaseSelection database(
        filter.database.isEmpty() ? QStringList() : QStringList{filter.database}, false);
    std::vector<QStringList> rows{{texts::HeadingTime, texts::HeadingKind, texts::HeadingServer,
                                   texts::HeadingDatabase, texts::HeadingResult}};
    // One line per run: its finishing record, or its first record when it never finished
    // (killed mid-run). The start-up check's own records are not runs.
    for (const Run& run : runs) {
        const QString outcome = run.finished ? run.outcome : QStringLiteral("unfinished");
        if (!filter.server.isEmpty() && run.server.compare(filter.server, Qt::CaseInsensitive) != 0)
            continue;
        // A name given matches system databases too: history is only read.
        if (!filter.database.isEmpty() && database.choose({run.database}).isEmpty() &&
            run.database != filter.database)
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
        const QString kind = run.kind == operations::RepairHistory::Kind::Check ? texts::KindCheck
                                                                                : texts::KindRepair;
        QString shown = outcomeWord(outcome);
        if (!run.dealtWith.isEmpty())
            shown += texts::DealtWith.arg(dealtWithWord(run.dealtWith));
        rows.push_back({run.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kind,
                        cell(run.server), cell(run.database), shown});
    }
    if (!json && rows.size() > 1)
        std::fputs(alignedColumns(rows).toUtf8().constData(), stdout);
    return AllHealthy;
}

} // namespace cli
