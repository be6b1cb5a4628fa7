#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace window {

// The window's faces are given in Windows terms; the CJK faces behind them make the
// Chinese texts render where those fonts are missing.
QFont windowFont(const QString& face, int pixelHeight, bool bold = false);

} // namespace window
