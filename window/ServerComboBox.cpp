#include "window/ServerComboBox.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace window {

namespace {

// Qt's own names an editable combo box after its text; a screen reader should say the
// label, and read the text as the value.
class ServerComboBoxAccessible : public QAccessibleWidget {
  public:
    explicit ServerComboBoxAccessible(ServerComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        auto* box = static_cast<ServerComboBox*>(widget());
        if (t == QAccessible::Name && !box->accessibleName().isEmpty())
            return box->accessibleName();
        if (t == QAccessible::Value)
            return box->currentText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
    if (className == QLatin1String("window::ServerComboBox") && object && object->isWidgetType())
        return new ServerComboBoxAccessible(static_cast<ServerComboBox*>(object));
    return nullptr;
}

} // namespace

ServerComboBox::ServerComboBox(QWidget* parent) : QComboBox(parent) {
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleFor), true);
    Q_UNUSED(factoryInstalled);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr); // completion is done below, the way the operator expects it
    setDuplicatesEnabled(true);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ServerComboBox::onTextEdited);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (editedAway_)
            selected_ = -1;
        select(index, true);
    });
}

void ServerComboBox::appendEntry(const QString& shown, const QString& name) {
    const QSignalBlocker blocker(this);
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();
    addItem(shown, name.isEmpty() ? shown : name);
    // The first entry would otherwise become selected on its own and replace the text.
    if (selected_ < 0 && currentIndex() >= 0) {
        setCurrentIndex(-1);
        edit->setText(text);
        if (selectionLength > 0 && cursor == selectionStart)
            edit->setSelection(selectionStart + selectionLength, -selectionLength);
        else if (selectionLength > 0)
            edit->setSelection(selectionStart, selectionLength);
        else
            edit->setCursorPosition(cursor);
    }
}

QString ServerComboBox::chosenName() const {
    const QString text = currentText();
    if (selected_ >= 0 && selected_ < count() && text == itemText(selected_))
        return itemData(selected_).toString();
    return text;
}

void ServerComboBox::selectEntry(int index) {
    select(index, false);
}

void ServerComboBox::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    typingKey_ = !typed.isEmpty() && typed.front().isPrint() &&
                 !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    QComboBox::keyPressEvent(event);
    typingKey_ = false;
}

void ServerComboBox::onTextEdited(const QString& text) {
    // Text edited away from the entry: picking that entry from the list again is a change.
    if (selected_ >= 0 && text != itemText(selected_))
        editedAway_ = true;
    // Only a typed character completes, and only at the end of the text: deleting,
    // pasting or typing inside the text leaves it as it is.
    if (!typingKey_ || text.isEmpty() || lineEdit()->cursorPosition() != text.size())
        return;
    int match = -1;
    for (int i = 0; i < count() && match < 0; ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            match = i;
    }
    if (match < 0)
        return; // a name the list does not hold: the text and the selection stay
    select(match, true);
    // Show the whole entry with the part not typed selected, so typing on replaces it.
    const QString entry = itemText(match);
    lineEdit()->setText(entry);
    lineEdit()->setSelection(entry.size(), text.size() - entry.size());
}

void ServerComboBox::select(int index, bool byOperator) {
    const int previous = selected_;
    selected_ = index;
    editedAway_ = false;
    {
        const QSignalBlocker blocker(this);
        setCurrentIndex(index);
    }
    if (byOperator && index >= 0 && index != previous)
        emit selectionChangedByOperator();
}

} // namespace window
