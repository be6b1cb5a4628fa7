/*
 * Delegates to QDesktopServices, which picks the handler by the URL's scheme.
 */
#include "window/UrlOpener.h"

#include <QDesktopServices>

namespace window {

void DesktopUrlOpener::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace window
