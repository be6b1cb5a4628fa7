#include "window/NameListModel.h"

namespace window {

void NameListModel::setNames(serveraccess::PackedStringList names) {
    removeRows(0, rowCount());
    if (names.isEmpty())
        return;
    beginInsertRows({}, 0, int(names.size()) - 1);
    names_ = std::move(names);
    endInsertRows();
}

int NameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return names_.at(index.row());
}

Qt::ItemFlags NameListModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    return index.isValid() ? base | Qt::ItemNeverHasChildren : base;
}

bool NameListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    names_.replace(index.row(), value.toString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

bool NameListModel::insertRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || count < 1 || row < 0 || row > rowCount())
        return false;
    beginInsertRows({}, row, row + count - 1);
    names_.insertEmpty(row, count);
    endInsertRows();
    return true;
}

bool NameListModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || count < 1 || row < 0 || row + count > rowCount())
        return false;
    beginRemoveRows({}, row, row + count - 1);
    if (count == rowCount())
        names_.clear(); // gives the buffer back
    else
        names_.remove(row, count);
    endRemoveRows();
    return true;
}

} // namespace window
