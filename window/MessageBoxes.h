#pragma once

#include <QString>
#include <exception>

class QWidget;

namespace window {

// Every message box the program shows goes through here, so tests can answer
// them without a modal loop.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // The program's own message: caption "提示", information icon, OK, owned by owner.
    // details, when given, says why; it never holds a password or a connection string.
    virtual void inform(QWidget* owner, const QString& text, const QString& details = {}) = 0;
    // The same message with one more button, choice, beside OK; true when it was pressed.
    virtual bool informWithChoice(QWidget* owner, const QString& text, const QString& details,
                                  const QString& choice) = 0;
    // The application-wide error display: application title, error icon, OK.
    virtual void showError(const QString& text) = 0;
    // A question with the caption "提示", Yes and No, owned by owner; true for Yes.
    virtual bool ask(QWidget* owner, const QString& text) = 0;
    // The error display for an error that left a handler: its text by the full-stop rule.
    void showUncaught(const std::exception& error);
};

class QtMessageBoxes : public MessageBoxes {
  public:
    void inform(QWidget* owner, const QString& text, const QString& details) override;
    bool informWithChoice(QWidget* owner, const QString& text, const QString& details,
                          const QString& choice) override;
    void showError(const QString& text) override;
    bool ask(QWidget* owner, const QString& text) override;
};

} // namespace window
