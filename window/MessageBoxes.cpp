#include "window/MessageBoxes.h"

#include "window/ErrorText.h"
#include "window/Texts.h"

#include <QMessageBox>

namespace window {

void MessageBoxes::showUncaught(const std::exception& error) {
    showError(errorDisplayText(QString::fromUtf8(error.what())));
}

void QtMessageBoxes::inform(QWidget* owner, const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::Information, texts::PromptCaption, text, QMessageBox::Ok, owner);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

bool QtMessageBoxes::ask(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, texts::PromptCaption, text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void QtMessageBoxes::showError(const QString& text) {
    // Owned by the application: no parent, modal for every window.
    QMessageBox box(QMessageBox::Critical, texts::ApplicationTitle, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace window
