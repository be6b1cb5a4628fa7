/*
 * Builds a font whose families Qt tries in order, face first.
 */
#include "window/WindowFont.h"

namespace window {

QFont windowFont(const QString& face, int pixelHeight, bool bold) {
    QFont font;
    font.setFamilies(
        {face, QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    // A pixel size, unlike points, ignores the screen's logical DPI.
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace window
