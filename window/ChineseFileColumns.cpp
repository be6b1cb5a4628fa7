#include "window/ChineseFileColumns.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QLocale>

namespace window {

namespace {

// QFileSystemModel's columns.
enum Column { Name, Size, Type, Modified };

} // namespace

QVariant ChineseFileColumns::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || !index.isValid())
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == Type && files->isDir(source))
        return QStringLiteral("文件夹");
    if (index.column() == Modified) {
        const QDateTime when = files->lastModified(source);
        return when.isValid()
                   ? QLocale(QLocale::Chinese, QLocale::China).toString(when, QLocale::ShortFormat)
                   : QString();
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace window
