#pragma once

#include <QDir>
#include <QIcon>

// The program's icon, rendered from packaging/icons/velkaro.svg at every installed size,
// so each size is drawn for its pixels rather than scaled from one bitmap.
inline QIcon programIcon() {
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icon")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    return icon;
}
