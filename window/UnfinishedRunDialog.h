#pragma once

#include "operations/RepairHistory.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace window {

// Tells the operator of one run that may have left its database single-user and asks
// what to do: check and restore now (with the password for SQL Server authentication,
// asked here and never kept), ask again at the next start, or ignore it for good.
class UnfinishedRunDialog : public QDialog {
    Q_OBJECT
  public:
    enum class Choice { Later, Ignore };

    explicit UnfinishedRunDialog(const operations::RepairHistory::Unfinished& run,
                                 QWidget* parent = nullptr);

    // Typed for the check; cleared by clearPassword() once the login has it.
    QString password() const;
    void clearPassword();
    // While the check runs: the buttons wait, the note says what happens.
    void setChecking(bool checking);
    Choice choice() const { return choice_; }

    void reject() override; // not while the check runs

  signals:
    void checkRequested();

  private:
    QLabel* note_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* ignore_ = nullptr;
    Choice choice_ = Choice::Later;
    bool checking_ = false;
};

} // namespace window
