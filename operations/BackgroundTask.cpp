#include "operations/BackgroundTask.h"

#include <QCoreApplication>
#include <set>

namespace operations {

namespace {
// Owned by the GUI thread: created, ended and deleted there.
std::set<BackgroundTask*>& running() {
    static std::set<BackgroundTask*> tasks;
    return tasks;
}
} // namespace

BackgroundTask::BackgroundTask(std::function<void()> work, std::function<void()> done)
    : done_(std::move(done)) {
    thread_ = QThread::create(std::move(work));
    connect(thread_, &QThread::finished, this, [this] {
        running().erase(this);
        if (!abandoned_ && done_)
            done_();
        deleteLater();
    });
}

BackgroundTask::~BackgroundTask() {
    thread_->wait();
    delete thread_;
}

BackgroundTask* BackgroundTask::start(QObject* owner, std::function<void()> work,
                                      std::function<void()> done) {
    auto* task = new BackgroundTask(std::move(work), std::move(done));
    // Gone with its owner: then it counts as abandoned.
    if (owner)
        connect(owner, &QObject::destroyed, task, [task] { task->abandon(); });
    running().insert(task);
    task->thread_->start();
    return task;
}

void BackgroundTask::abandon() {
    abandoned_ = true;
}

bool BackgroundTask::waitForAll(QDeadlineTimer deadline) {
    for (BackgroundTask* t : std::set<BackgroundTask*>(running())) {
        if (!t->thread_->wait(deadline))
            return false;
    }
    // Let their finished signals run, so each deletes itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace operations
