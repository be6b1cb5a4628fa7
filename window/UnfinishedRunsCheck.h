#pragma once

#include "operations/RepairHistory.h"
#include "serveraccess/TrustSettings.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <deque>

class QWidget;

namespace window {

class MessageBoxes;
class UnfinishedRunDialog;

// At start-up, once the window shows: reads the history off the GUI thread and, for each
// run that may have left a database single-user, asks the operator and, when asked to,
// has the database checked and restored off the GUI thread, then shows the outcome.
class UnfinishedRunsCheck : public QObject {
    Q_OBJECT
  public:
    UnfinishedRunsCheck(QWidget* window, MessageBoxes* boxes, serveraccess::TrustSettings trust,
                        operations::RepairHistory history = operations::RepairHistory(),
                        QObject* parent = nullptr);
    ~UnfinishedRunsCheck() override;

    void start();

  private:
    void askNext();
    void check(const operations::RepairHistory::Unfinished& run);

    QWidget* window_;
    MessageBoxes* boxes_;
    serveraccess::TrustSettings trust_;
    operations::RepairHistory history_;
    std::deque<operations::RepairHistory::Unfinished> runs_;
    QPointer<UnfinishedRunDialog> dialog_;
};

} // namespace window
