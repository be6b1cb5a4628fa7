#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <functional>
#include <memory>

namespace operations {

// One piece of blocking work (a login, a query, a repair) on a worker thread, so the
// GUI thread never waits on the network. `done` runs on the owner's thread once the work
// has ended, unless the owner abandoned it first; an abandoned task still runs to its
// end (a login cannot be interrupted) and then deletes itself. Tasks still running when
// the program ends are waited for by waitForAll(), for a short while at most.
class BackgroundTask : public QObject {
    Q_OBJECT
  public:
    static BackgroundTask* start(QObject* owner, std::function<void()> work,
                                 std::function<void()> done);

    // The owner gives up: `done` will not run.
    void abandon();

    // At shut-down: waits until every task has ended, or the deadline has passed; false
    // then (a task is still inside the driver, and the program exits without it).
    static bool waitForAll(QDeadlineTimer deadline = QDeadlineTimer::Forever);

  private:
    struct Ending;

    explicit BackgroundTask(std::function<void()> done);
    ~BackgroundTask() override;
    void ended();

    std::function<void()> done_;
    std::shared_ptr<Ending> ending_;
    bool abandoned_ = false;
};

} // namespace operations
