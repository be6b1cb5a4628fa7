#include "operations/Task.h"

#include "operations/BackgroundTask.h"

namespace operations {

// Gone with its owner: BackgroundTask abandons the work when this object is destroyed.
Task::~Task() = default;

void Task::abandon() {
    // Once only: an abandoned BackgroundTask deletes itself when its work ends.
    if (task_ && !done_) {
        task_->abandon();
        done_ = true;
    }
}

void Task::run(std::function<void()> work, std::function<void()> then) {
    task_ = BackgroundTask::start(this, std::move(work), [this, then = std::move(then)] {
        done_ = true;
        if (then)
            then();
        emit finished();
    });
}

} // namespace operations
