#pragma once

#include <QUrl>

namespace window {

// Hands an address to the desktop's browser; the result is not examined.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

class DesktopUrlOpener : public UrlOpener {
  public:
    void open(const QUrl& url) override;
};

} // namespace window
