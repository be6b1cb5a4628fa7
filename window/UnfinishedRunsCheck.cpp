#include "window/UnfinishedRunsCheck.h"

#include "operations/StateCheckTask.h"
#include "window/MessageBoxes.h"
#include "window/ReportDetails.h"
#include "window/Texts.h"
#include "window/UnfinishedRunDialog.h"

namespace window {

UnfinishedRunsCheck::UnfinishedRunsCheck(QWidget* window, MessageBoxes* boxes,
                                         serveraccess::TrustSettings trust,
                                         operations::RepairHistory history, QObject* parent)
    : QObject(parent), window_(window), boxes_(boxes), trust_(std::move(trust)),
      history_(std::move(history)) {}

UnfinishedRunsCheck::~UnfinishedRunsCheck() {
    delete dialog_;
}

void UnfinishedRunsCheck::start() {
    auto* task = new operations::UnfinishedRunsTask(history_, this);
    connect(task, &operations::Task::finished, this, [this, task] {
        const std::vector<operations::RepairHistory::Unfinished> found = task->result();
        task->deleteLater();
        runs_.assign(found.begin(), found.end());
        askNext();
    });
    task->start();
}

void UnfinishedRunsCheck::askNext() {
    if (runs_.empty())
        return;
    const operations::RepairHistory::Unfinished run = runs_.front();
    runs_.pop_front();
    auto* dialog = new UnfinishedRunDialog(run, window_);
    dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &UnfinishedRunDialog::checkRequested, this, [this, run] { check(run); });
    connect(dialog, &QDialog::rejected, this, [this, dialog, run] {
        if (dialog->choice() == UnfinishedRunDialog::Choice::Ignore)
            history_.appendDealtWith(run.runId, QStringLiteral("ignored"));
        askNext();
    });
    dialog->open();
}

void UnfinishedRunsCheck::check(const operations::RepairHistory::Unfinished& run) {
    UnfinishedRunDialog* dialog = dialog_;
    const serveraccess::ConnectRequest request =
        run.authentication == QStringLiteral("sql")
            ? serveraccess::ConnectRequest::sqlServer(run.server, QStringLiteral("master"),
                                                      run.login, dialog->password(), trust_)
            : serveraccess::ConnectRequest::windows(run.server, QStringLiteral("master"), trust_);
    dialog->clearPassword();
    dialog->setChecking(true);
    auto* task = new operations::StateCheckTask(request, run, history_, this);
    connect(task, &operations::Task::finished, this, [this, task, run] {
        const operations::StateCheckResult r = task->result();
        task->deleteLater();
        using Outcome = operations::StateCheckResult::Outcome;
        if (dialog_) {
            disconnect(dialog_, &QDialog::rejected, this, nullptr);
            dialog_->setChecking(false);
            dialog_->close();
        }
        const QString text =
            r.outcome == Outcome::MultiUserAlready ? texts::CheckMultiUserAlready.arg(run.database)
            : r.outcome == Outcome::Restored       ? texts::CheckRestored.arg(run.database)
            : r.outcome == Outcome::NoSuchDatabase ? texts::CheckNoSuchDatabase.arg(run.database)
                                                   : texts::CheckFailed.arg(run.database);
        boxes_->inform(window_, text, details::stateCheck(r));
        askNext();
    });
    task->start();
}

} // namespace window
