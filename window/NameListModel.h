#pragma once

#include "serveraccess/PackedStringList.h"

#include <QAbstractListModel>

namespace window {

// The database combo box's entries: plain names kept packed, so a server's 32,767
// databases take a few hundred kilobytes, not an item object or a QString each.
class NameListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every entry at once (as a clear and one insertion, so a combo box picks
    // the first entry as it does after addItems).
    void setNames(serveraccess::PackedStringList names);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

  private:
    serveraccess::PackedStringList names_;
};

} // namespace window
