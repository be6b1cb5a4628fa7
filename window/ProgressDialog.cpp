#include "window/ProgressDialog.h"

#include "window/Texts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace window {

ProgressDialog::ProgressDialog(QWidget* owner) : QProgressDialog(owner) {
    setWindowTitle(texts::PromptCaption);
    setWindowModality(Qt::WindowModal);
    setCancelButtonText(texts::Cancel);
    bar_ = new QProgressBar(this);
    setBar(bar_);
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
}

void ProgressDialog::countFrom(const QElapsedTimer& started) {
    clock_ = started;
    refresh();
}

void ProgressDialog::showOverOwner() {
    refresh();
    // Placed by the program, not left to chance: a window manager that places a window
    // itself put it at the screen's corner at times, and without one nobody places it.
    if (QWidget* owner = parentWidget()) {
        adjustSize();
        QRect placed(QPoint(), size());
        placed.moveCenter(owner->window()->frameGeometry().center());
        if (const QScreen* s = owner->screen()) {
            const QRect free = s->availableGeometry();
            placed.moveLeft(std::clamp(placed.left(), free.left(),
                                       std::max(free.left(), free.right() + 1 - placed.width())));
            placed.moveTop(std::clamp(placed.top(), free.top(),
                                      std::max(free.top(), free.bottom() + 1 - placed.height())));
        }
        move(placed.topLeft());
    }
    show();
    takeKeyboard();
}

void ProgressDialog::takeKeyboard() {
    // Without a window manager nobody hands a new window the keyboard, and Esc reached
    // nothing; a program the operator went to in the meantime keeps it.
    if (isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        raise();
        activateWindow();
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

namespace {

// A long name keeps its beginning and its end in the title; the view says it in full.
QString shortened(const QString& name) {
    constexpr int Kept = 24;
    if (name.size() <= Kept)
        return name;
    // Never half of a character that takes two UTF-16 units.
    qsizetype head = Kept / 2 - 1, tail = Kept / 2;
    if (name.at(head - 1).isHighSurrogate())
        --head;
    if (name.at(name.size() - tail).isLowSurrogate())
        --tail;
    return name.left(head) + QStringLiteral("…") + name.right(tail);
}

} // namespace

void ProgressDialog::setRun(const QString& database, const QString& server) {
    run_ = texts::repairOf(database, server);
    const QString title = texts::repairTitle(shortened(database), shortened(server));
    setWindowTitle(title);
    // Wide enough for the title beside a window manager's buttons.
    int width = fontMetrics().horizontalAdvance(title) + 160;
    if (const QScreen* s = screen())
        width = std::min(width, s->availableGeometry().width() * 3 / 4);
    setMinimumWidth(std::max(minimumWidth(), width));
    refresh();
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
    QString text = run_.isEmpty() ? QString() : run_ + u'\n';
    text += step_ + u'\n';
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
    // The bar's figure is the whole run's share, the server's the current check's: each
    // says which it is.
    bar_->setFormat(stepCount_ > 0 ? texts::WholeRunShare : QStringLiteral("%p%"));
    setValue(value);
}

} // namespace window
