#pragma once

#include <QDialog>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QTableView;

namespace window {

class HistoryModel;

// The repair history, one row per run: a filter by server or database, the details of
// the run selected, and the selected runs exported as JSON lines.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    explicit HistoryDialog(const QString& historyPath, QWidget* parent = nullptr);

    QTableView* view() const { return view_; }
    QLineEdit* filter() const { return filter_; }
    QPlainTextEdit* details() const { return details_; }
    // Writes the selected runs' records, in the history's order (the current run's when none
    // is selected); false with the reason.
    bool exportSelected(const QString& path, QString* why = nullptr) const;

  private:
    std::vector<int> rowsToExport() const; // rows of the model, in order
    void exportAsked();

    HistoryModel* model_;
    QSortFilterProxyModel* proxy_;
    QTableView* view_;
    QLineEdit* filter_;
    QComboBox* kind_;
    QPlainTextEdit* details_;
};

} // namespace window
