#pragma once

#include <QComboBox>

class QKeyEvent;

namespace window {

// An editable combo box whose typed text is completed from its entries by a
// case-insensitive prefix match, the completed entry becoming the selected one.
// selectionChangedByOperator fires only when the operator's picking or typing
// selects a different entry; selections made in code stay silent.
class ServerComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit ServerComboBox(QWidget* parent = nullptr);

    // The selected entry, or -1 while none has been. Text that completes nothing
    // leaves it as it was; but once the text was edited away from the entry, picking
    // that entry from the list again counts as a change.
    int selectedIndex() const { return selected_; }
    // Adds an entry at the end without touching the selection or the operator's text.
    // shown is what the list and the text show; name, when given, what it stands for.
    void appendEntry(const QString& shown, const QString& name = QString());
    // The name the selected entry stands for while the text still shows it; else the text.
    QString chosenName() const;
    // Selects an entry from code: no signal.
    void selectEntry(int index);

  signals:
    void selectionChangedByOperator();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void onTextEdited(const QString& text);
    void select(int index, bool byOperator);

    int selected_ = -1;
    bool editedAway_ = false; // the text was edited since the entry was selected
    bool typingKey_ = false;  // a key that types a character is being handled
};

} // namespace window
