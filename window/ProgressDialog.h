#pragma once

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>

class QProgressBar;

namespace window {

// The window-modal dialog shown while the server works: what is being done in plain
// words, the time elapsed, and the server's own percentage when it gives one. Its
// "取消" asks the work to stop; the owner decides what that means.
class ProgressDialog : public QProgressDialog {
    Q_OBJECT
  public:
    explicit ProgressDialog(QWidget* owner);

    void setStep(const QString& text);            // resets the percentage
    void setPercent(double percent);              // the server's percent_complete
    void setTimeLeft(qint64 ms);                  // the server's estimate of the time left; 0: none
    void setNote(const QString& note);            // a line under the step, e.g. why cancel waits
    void countFrom(const QElapsedTimer& started); // the work began before the dialog
    void showOverOwner(); // centred on the owner's window, inside its screen
    // Activates the dialog, so Esc and "取消"'s key reach it (again after a question it
    // asked), unless the operator has gone to another program.
    void takeKeyboard();
    // A repair's view: which database on which server, the step n of count, one bar for
    // the whole run that never moves backwards.
    void setRun(const QString& database, const QString& server);
    void setStepOf(const QString& text, int number, int count);
    // Within the current step: the table being checked (shown as given) and its place among
    // count tables (0: unknown); the bar then counts the tables done.
    void setTable(const QString& table, int number, int count);

  protected:
    // Esc and the close box ask, as "取消" does: canceled(), and the dialog stays.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void refresh();

    QElapsedTimer clock_;
    QTimer tick_; // once a second: the elapsed time
    QProgressBar* bar_;
    QString run_; // the database and the server, in full
    QString step_, note_;
    double percent_ = -1;
    qint64 msLeft_ = 0;
    int stepNumber_ = 0, stepCount_ = 0; // 0: not a repair's numbered steps
    int shownValue_ = 0;
    QString table_;
    int tableNumber_ = 0, tableCount_ = 0;
};

} // namespace window
