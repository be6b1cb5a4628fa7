#include "window/DropDownComboBox.h"

#include "window/NameListModel.h"

namespace window {

DropDownComboBox::DropDownComboBox(QWidget* parent)
    : QComboBox(parent), names_(new NameListModel(this)) {
    setModel(names_);
}

void DropDownComboBox::showPopup() {
    emit aboutToDropDown();
    // After a failed refill a message box has taken the focus; an empty list stays shut.
    if (count() > 0 && isVisible())
        QComboBox::showPopup();
}

void DropDownComboBox::setNames(serveraccess::PackedStringList names) {
    names_->setNames(std::move(names));
}

} // namespace window
