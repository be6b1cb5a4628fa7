#pragma once

#include <QObject>
#include <QTimer>

namespace testsupport {

// Ticks of a 16 ms timer on the thread that made it: they only come while its event loop
// runs, so a test can tell a window that kept painting from one that froze.
class EventLoopTicks {
  public:
    EventLoopTicks() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++count_; });
        timer_.start(16);
    }
    int count() const { return count_; }

  private:
    QTimer timer_;
    int count_ = 0;
};

} // namespace testsupport
