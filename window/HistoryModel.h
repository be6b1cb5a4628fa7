#pragma once

#include "operations/RepairHistory.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <vector>

namespace window {

// The repair history as one row per run (time, kind, server, database, outcome, duration),
// read through the history's own reader. A run's details are rendered only when asked for,
// so a history of thousands of runs loads at once.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Time, Kind, Server, Database, Outcome, Duration, ColumnCount };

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
    operations::RepairHistory::Kind kind(int row) const { return runs_[size_t(row)].kind; }
    // What the run's message box showed under "显示详情...", as its records tell it.
    QString details(int row) const;
    // The run's records, one JSON object a line, as the history holds them.
    QByteArray lines(int row) const;

  private:
    std::vector<operations::RepairHistory::Run> runs_;
};

} // namespace window
