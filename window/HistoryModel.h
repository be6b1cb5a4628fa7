#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace window {

// The repair history as one row per run (time, server, database, outcome, duration).
// Only the columns shown are kept per row with the run's lines as written; a record is
// parsed in full only when its details are asked for, so a history of thousands of runs
// loads at once.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Time, Server, Database, Outcome, Duration, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Reads the history file; false when it cannot be read (an absent file is empty).
    bool load(const QString& path);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    QString server(int row) const { return runs_[size_t(row)].server; }
    QString database(int row) const { return runs_[size_t(row)].database; }
    // What the run's message box showed under "显示详情...", as the record tells it.
    QString details(int row) const;
    // The run's records, one JSON object a line, as the history holds them.
    QByteArray lines(int row) const;

  private:
    struct Run {
        QString runId;
        QDateTime time;
        QString server, database, outcome;
        qint64 durationMs = -1;
        std::vector<QByteArray> lines;
        QByteArray finished; // the finishing record, when there is one
    };
    std::vector<Run> runs_;
};

} // namespace window
