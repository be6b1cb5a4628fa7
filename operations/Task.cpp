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
    // What the work throws ends here, in the failure, not in the program: each task also
    // catches what it knows it can meet and reports it in its own result.
    auto failure = std::make_shared<QString>();
    auto guarded = [work = std::move(work), failure] {
        try {
            work();
        } catch (const std::exception& e) {
            *failure = QString::fromUtf8(e.what());
        } catch (...) {
            *failure = QStringLiteral("unknown failure");
        }
    };
    task_ =
        BackgroundTask::start(this, std::move(guarded), [this, failure, then = std::move(then)] {
            failure_ = *failure;
            done_ = true;
            if (then)
                then();
            emit finished();
        });
}

} // namespace operations
