#include "window/ProgressDialog.h"

#include "window/Texts.h"

#include <QCloseEvent>

#include <algorithm>
#include <limits>

namespace window {

ProgressDialog::ProgressDialog(QWidget* owner) : QProgressDialog(owner) {
    setWindowTitle(texts::PromptCaption);
    setWindowModality(Qt::WindowModal);
    setCancelButtonText(texts::Cancel);
    setRange(0, 100);
    setValue(0);
    setAutoClose(false);
    setAutoReset(false);
    // QProgressDialog would show itself on a timer of its own; the owner decides when.
    setMinimumDuration(std::numeric_limits<int>::max());
    setMinimumWidth(320);
    // "取消" asks; the dialog stays up until the work has really ended.
    // QProgressDialog makes that connection by name, so only a disconnect by name undoes it;
    // left in place, "取消" hid the dialog while the clean-up still ran.
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    clock_.start();
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &ProgressDialog::refresh);
    tick_.start();
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, [this] {
        refresh();
        show();
    });
}

void ProgressDialog::showAfter(int ms) {
    if (ms <= 0) {
        refresh();
        show();
    } else {
        delay_.start(ms);
    }
}

void ProgressDialog::setStep(const QString& text) {
    step_ = text;
    percent_ = -1;
    msLeft_ = 0;
    table_.clear();
    tableNumber_ = tableCount_ = 0;
    refresh();
}

void ProgressDialog::setTable(const QString& table, int number, int count) {
    table_ = table;
    tableNumber_ = number;
    tableCount_ = count;
    refresh();
}

void ProgressDialog::setTimeLeft(qint64 ms) {
    msLeft_ = ms;
    refresh();
}

void ProgressDialog::setRun(const QString& database, const QString& server) {
    setWindowTitle(texts::repairTitle(database, server));
}

void ProgressDialog::setStepOf(const QString& text, int number, int count) {
    stepNumber_ = number;
    stepCount_ = count;
    setStep(texts::numberedStep(text, number, count));
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit canceled();
}

void ProgressDialog::reject() {
    emit canceled();
}

void ProgressDialog::setPercent(double percent) {
    percent_ = percent;
    refresh();
}

void ProgressDialog::setNote(const QString& note) {
    note_ = note;
    refresh();
}

void ProgressDialog::refresh() {
    const qint64 seconds = clock_.elapsed() / 1000;
    QString text = step_ + u'\n';
    if (!table_.isEmpty())
        text += texts::checkingTable(table_, tableNumber_, tableCount_) + u'\n';
    text += texts::Elapsed.arg(seconds / 60, 2, 10, QLatin1Char('0'))
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (percent_ >= 0)
        text += u'\n' + texts::ServerProgress.arg(percent_, 0, 'f', 1);
    if (msLeft_ > 0) {
        const qint64 left = (msLeft_ + 999) / 1000;
        text += u'\n' + texts::ServerTimeLeft.arg(left / 60, 2, 10, QLatin1Char('0'))
                            .arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    if (!note_.isEmpty())
        text += u'\n' + note_;
    setLabelText(text);
    int value = percent_ >= 0 ? qBound(0, int(percent_), 100) : 0;
    // No figure at all (connecting, listing, a server that tells none): a busy bar, not 0 %.
    setRange(0, percent_ < 0 && stepCount_ == 0 ? 0 : 100);
    if (stepCount_ > 0) {
        // The whole run: the steps done, and the server's figure within the current one.
        double within = percent_ >= 0 ? qBound(0.0, percent_, 100.0) / 100.0 : 0.0;
        // The server's figure is the current table's: the tables done count first.
        if (tableNumber_ > 0 && tableCount_ > 0)
            within = (tableNumber_ - 1 + within) / tableCount_;
        value = int(100.0 * (stepNumber_ - 1 + within) / stepCount_);
        value = shownValue_ = std::max(shownValue_, value);
    }
    setValue(value);
}

} // namespace window
