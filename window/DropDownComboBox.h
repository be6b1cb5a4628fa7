#pragma once

#include <QComboBox>

namespace window {

// A pick-only combo box that announces its list is about to open, so the
// entries can be rebuilt just before they are shown.
class DropDownComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit DropDownComboBox(QWidget* parent = nullptr);
    void showPopup() override;

  signals:
    void aboutToDropDown();
};

} // namespace window
