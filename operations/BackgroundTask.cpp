#include "operations/BackgroundTask.h"

#include "serveraccess/BoundedCall.h"

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <set>

namespace operations {

namespace {
// Owned by the GUI thread: created, ended and deleted there.
std::set<BackgroundTask*>& running() {
    static std::set<BackgroundTask*> tasks;
    return tasks;
}
} // namespace

// Shared with the worker, which may outlive the task object only until it has said so.
struct BackgroundTask::Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

BackgroundTask::BackgroundTask(std::function<void()> done)
    : done_(std::move(done)), ending_(std::make_shared<Ending>()) {}

BackgroundTask::~BackgroundTask() = default;

BackgroundTask* BackgroundTask::start(QObject* owner, std::function<void()> work,
                                      std::function<void()> done) {
    auto* task = new BackgroundTask(std::move(done));
    // Gone with its owner: then it counts as abandoned.
    if (owner)
        connect(owner, &QObject::destroyed, task, [task] { task->abandon(); });
    running().insert(task);
    // A kept worker thread, not a new one per task: a drop-down runs two tasks, and starting
    // and ending a thread for each cost more than the hop.
    serveraccess::runDetached([work = std::move(work), ending = task->ending_, task]() mutable {
        work();
        work = nullptr;
        {
            std::lock_guard lock(ending->mutex);
            ending->done = true;
        }
        ending->ended.notify_all();
        // The task lives until then: only ended() deletes it, on its own thread.
        QMetaObject::invokeMethod(
            task, [task] { task->ended(); }, Qt::QueuedConnection);
    });
    return task;
}

void BackgroundTask::ended() {
    running().erase(this);
    if (!abandoned_ && done_)
        done_();
    deleteLater();
}

void BackgroundTask::abandon() {
    abandoned_ = true;
}

bool BackgroundTask::waitForAll(QDeadlineTimer deadline) {
    for (BackgroundTask* t : std::set<BackgroundTask*>(running())) {
        std::unique_lock lock(t->ending_->mutex);
        if (!t->ending_->ended.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(),
                                          [&] { return t->ending_->done; }))
            return false;
    }
    // Let their endings run, so each deletes itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace operations
