#include "window/HistoryModel.h"

#include "window/ReportDetails.h"
#include "window/Texts.h"
#include "window/TrustDetails.h"

#include <QFileInfo>

namespace window {

namespace {

using Run = operations::RepairHistory::Run;

QString outcomeText(const Run& run) {
    const QString& o = run.outcome;
    QString text = o == u"repaired"    ? texts::HistoryRepaired
                   : o == u"cancelled" ? texts::HistoryCancelled
                   : o == u"failed"    ? (run.kind == operations::RepairHistory::Kind::Check
                                              ? texts::HistoryCheckFailed
                                              : texts::HistoryFailed)
                   : o == u"healthy"   ? texts::HistoryHealthy
                   : o == u"damaged"   ? texts::HistoryDamaged
                                       : texts::HistoryUnfinished;
    // What the operator or the start-up check did about a run left open.
    if (run.dealtWith == u"restored")
        text += texts::HistoryDealtRestored;
    else if (run.dealtWith == u"multiUser")
        text += texts::HistoryDealtMultiUser;
    else if (run.dealtWith == u"ignored")
        text += texts::HistoryDealtIgnored;
    else if (run.dealtWith == u"noSuchDatabase")
        text += texts::HistoryDealtNoDatabase;
    return text;
}

} // namespace

bool HistoryModel::load(const QString& path) {
    beginResetModel();
    QString why;
    runs_ = operations::RepairHistory(path).runs(&why);
    endResetModel();
    return why.isEmpty();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(runs_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const Run& run = runs_[size_t(index.row())];
    switch (index.column()) {
    case Time:
        return run.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Kind:
        return run.kind == operations::RepairHistory::Kind::Check ? texts::HistoryKindCheck
                                                                  : texts::HistoryKindRepair;
    case Server:
        return run.server;
    case Database:
        return run.database;
    case Outcome:
        return outcomeText(run);
    case Duration:
        return run.durationMs < 0
                   ? QString()
                   : texts::HistorySeconds.arg(double(run.durationMs) / 1000.0, 0, 'f', 1);
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Time:
        return texts::HistoryTimeColumn;
    case Kind:
        return texts::HistoryKindColumn;
    case Server:
        return texts::HistoryServerColumn;
    case Database:
        return texts::HistoryDatabaseColumn;
    case Outcome:
        return texts::HistoryOutcomeColumn;
    case Duration:
        return texts::HistoryDurationColumn;
    }
    return {};
}

QString HistoryModel::details(int row) const {
    const Run& run = runs_[size_t(row)];
    const std::optional<repair::RepairReport> report = operations::RepairHistory::report(run);
    QString out = report ? details::repair(*report) : texts::HistoryInterrupted;
    // As the run's message box told it: a certificate recorded at first use, no TLS.
    if (const auto trust = operations::RepairHistory::serverTrust(run)) {
        const QString note = details::trustNote(*trust);
        if (!note.isEmpty())
            out += QStringLiteral("\n\n") + note;
    }
    if (!run.dealtWith.isEmpty())
        out += QStringLiteral("\n\n") + outcomeText(run).trimmed();
    return out.trimmed();
}

QByteArray HistoryModel::lines(int row) const {
    QByteArray out;
    for (const QByteArray& line : runs_[size_t(row)].lines)
        out += line + '\n';
    return out;
}

} // namespace window
