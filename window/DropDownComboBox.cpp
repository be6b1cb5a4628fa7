#include "window/DropDownComboBox.h"

namespace window {

DropDownComboBox::DropDownComboBox(QWidget* parent) : QComboBox(parent) {}

void DropDownComboBox::showPopup() {
    emit aboutToDropDown();
    // After a failed refill a message box has taken the focus; an empty list stays shut.
    if (count() > 0 && isVisible())
        QComboBox::showPopup();
}

} // namespace window
