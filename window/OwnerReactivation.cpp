#include "window/OwnerReactivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace window {

OwnerReactivation::OwnerReactivation(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

OwnerReactivation::~OwnerReactivation() {
    qApp->removeEventFilter(this);
}

bool OwnerReactivation::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Hide || !watched->isWindowType())
        return false;
    // The window is told before it goes from the screen: the owner is asked for first, so
    // the X server never sees the keyboard return to the root window in between (it would
    // refuse the later request as older than that change).
    auto* dialog = static_cast<QWindow*>(watched);
    QWindow* owner = dialog->transientParent();
    if (owner && QGuiApplication::focusWindow() == dialog && owner->isVisible())
        owner->requestActivate();
    return false;
}

} // namespace window
