#include "window/ErrorText.h"

namespace window {

QString errorDisplayText(const QString& errorText) {
    if (!errorText.isEmpty() && errorText.back() > QLatin1Char('.'))
        return errorText + QLatin1Char('.');
    return errorText;
}

} // namespace window
