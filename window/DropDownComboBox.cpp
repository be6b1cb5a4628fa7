#include "window/DropDownComboBox.h"

#include "window/NameListModel.h"

#include <QGuiApplication>

namespace window {

DropDownComboBox::DropDownComboBox(QWidget* parent)
    : QComboBox(parent), names_(new NameListModel(this)) {
    setModel(names_);
}

void DropDownComboBox::showPopup() {
    emit aboutToDropDown();
    // After a failed refill a message box has taken the focus; an empty list stays shut.
    // Nor does the list open once the operator went to another program while it was read:
    // it would take that program's keyboard and mouse.
    if (count() > 0 && isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive)
        QComboBox::showPopup();
}

void DropDownComboBox::setNames(serveraccess::PackedStringList names) {
    names_->setNames(std::move(names));
}

} // namespace window
