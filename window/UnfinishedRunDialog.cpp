#include "window/UnfinishedRunDialog.h"

#include "window/Texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace window {

UnfinishedRunDialog::UnfinishedRunDialog(const operations::RepairHistory::Unfinished& run,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("UnfinishedRunDialog"));
    setWindowTitle(texts::UnfinishedCaption);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        texts::UnfinishedRun.arg(
            run.server, run.database,
            run.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            run.finished ? texts::UnfinishedMayBeSingleUser : texts::UnfinishedNeverEnded),
        this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    if (run.authentication == QStringLiteral("sql")) {
        auto* form = new QFormLayout;
        password_ = new QLineEdit(this);
        password_->setObjectName(QStringLiteral("password"));
        password_->setEchoMode(QLineEdit::Password);
        password_->setMaxLength(128); // SQL Server's own limit
        form->addRow(texts::UnfinishedPassword.arg(run.login), password_);
        layout->addLayout(form);
    }
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    layout->addWidget(note_);
    auto* buttons = new QDialogButtonBox(this);
    check_ = buttons->addButton(texts::CheckNow, QDialogButtonBox::AcceptRole);
    later_ = buttons->addButton(texts::AskLater, QDialogButtonBox::RejectRole);
    ignore_ = buttons->addButton(texts::IgnoreRun, QDialogButtonBox::DestructiveRole);
    check_->setDefault(true);
    layout->addWidget(buttons);
    connect(check_, &QPushButton::clicked, this, &UnfinishedRunDialog::checkRequested);
    connect(later_, &QPushButton::clicked, this, [this] {
        choice_ = Choice::Later;
        reject();
    });
    connect(ignore_, &QPushButton::clicked, this, [this] {
        choice_ = Choice::Ignore;
        reject();
    });
    if (password_)
        password_->setFocus();
}

QString UnfinishedRunDialog::password() const {
    return password_ ? password_->text() : QString();
}

void UnfinishedRunDialog::clearPassword() {
    if (password_)
        password_->clear();
}

void UnfinishedRunDialog::reject() {
    if (!checking_)
        QDialog::reject();
}

void UnfinishedRunDialog::setChecking(bool checking) {
    checking_ = checking;
    for (QPushButton* b : {check_, later_, ignore_})
        b->setEnabled(!checking);
    if (password_)
        password_->setEnabled(!checking);
    note_->setText(checking ? texts::Checking : QString());
}

} // namespace window
