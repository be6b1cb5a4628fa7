#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace operations {

class BackgroundTask;

// Blocking work (a login, a listing, a repair) that the window starts and then only hears from:
// finished() arrives on the thread that made the task, and the result is read then.
// A task given up on (abandon(), or destroyed) still runs to its end unseen, so what the
// work writes must be held by the work itself.
class Task : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~Task() override;

    virtual void start() = 0;
    // The owner gives up: finished() will not come.
    void abandon();
    // After finished(): what the work threw that it did not catch itself, if anything.
    const QString& failure() const { return failure_; }

  signals:
    void finished();

  protected:
    // Runs work on a thread of its own; then, unless abandoned, `then` on this object's
    // thread just before finished().
    void run(std::function<void()> work, std::function<void()> then = {});

  private:
    BackgroundTask* task_ = nullptr;
    QString failure_;
    bool done_ = false;
};

} // namespace operations
