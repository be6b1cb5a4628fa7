#include "window/MessageBoxes.h"

#include "window/ErrorText.h"
#include "window/ResizableMessageBox.h"
#include "window/Texts.h"

#include <QMessageBox>
#include <QPushButton>

namespace window {

void MessageBoxes::showUncaught(const std::exception& error) {
    showError(errorDisplayText(QString::fromUtf8(error.what())));
}

void QtMessageBoxes::inform(QWidget* owner, const QString& text, const QString& details) {
    informWithChoice(owner, text, details, QString());
}

bool QtMessageBoxes::informWithChoice(QWidget* owner, const QString& text, const QString& details,
                                      const QString& choice) {
    ResizableMessageBox box(QMessageBox::Information, texts::PromptCaption, text, QMessageBox::Ok,
                            owner);
    // Server and driver texts are shown as they are, never read as markup.
    box.setTextFormat(Qt::PlainText);
    // OK stays the default and Esc's button: only a click or the choice's own key takes it.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    QPushButton* chosen =
        choice.isEmpty() ? nullptr : box.addButton(choice, QMessageBox::ActionRole);
    if (!details.isEmpty())
        box.setDetails(details);
    box.exec();
    return chosen && box.clickedButton() == chosen;
}

bool QtMessageBoxes::ask(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, texts::PromptCaption, text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void QtMessageBoxes::showError(const QString& text) {
    // Owned by the application: no parent, modal for every window.
    QMessageBox box(QMessageBox::Critical, texts::ApplicationTitle, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText); // an error's text can come from a server
    box.exec();
}

} // namespace window
