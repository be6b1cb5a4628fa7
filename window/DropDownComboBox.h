#pragma once

#include "serveraccess/PackedStringList.h"

#include <QComboBox>

namespace window {

class NameListModel;

// A pick-only combo box that announces its list is about to open, so the
// entries can be rebuilt just before they are shown. Its entries are kept packed
// (NameListModel): a server may have 32,767 databases.
class DropDownComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit DropDownComboBox(QWidget* parent = nullptr);
    void showPopup() override;

    // Replaces every entry at once; the first is then current, as after addItems.
    void setNames(serveraccess::PackedStringList names);

  signals:
    void aboutToDropDown();

  private:
    NameListModel* names_;
};

} // namespace window
