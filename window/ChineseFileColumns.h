#pragma once

#include <QIdentityProxyModel>

namespace window {

// Between Qt's file dialog and its file system model: Qt's Chinese catalogue lacks the word
// for a folder's type, and the model writes dates in the system's locale (English on most
// machines); here both are written in the program's own locale, Chinese.
class ChineseFileColumns : public QIdentityProxyModel {
    Q_OBJECT
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};

} // namespace window
