#pragma once

#include <QObject>

class QEvent;

namespace window {

// Gives the keyboard back to a dialog's owner window when the dialog that held it closes.
// A window manager does that itself; on a display without one the keyboard went to the
// root window, and the main window's accelerators (Alt+O, Alt+E) did nothing until it was
// clicked. Installed on the application; a dialog that did not hold the keyboard changes
// nothing, so no window is raised over another program the operator went to.
class OwnerReactivation : public QObject {
    Q_OBJECT
  public:
    explicit OwnerReactivation(QObject* parent = nullptr);
    ~OwnerReactivation() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace window
