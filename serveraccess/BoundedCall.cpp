#include "serveraccess/BoundedCall.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace serveraccess {

namespace {

std::atomic<int> unfinished{0};

struct CallState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false;
};

// Threads kept a while after their work, so that a login does not start and end a thread of
// its own each time (under many logins at once, the stacks' mapping and unmapping cost more
// than the hop). A thread stuck in the driver just stays busy: the next job gets another one.
class Workers {
  public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ > 0) {
                --idle_;
                wake_.notify_one();
                return;
            }
        }
        std::thread([this] { serve(); }).detach();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                // A job posted for this idle thread takes the count back down.
                if (!wake_.wait_for(lock, KeptFor, [this] { return !jobs_.empty(); })) {
                    --idle_;
                    return;
                }
            }
            if (jobs_.empty())
                continue;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    static constexpr std::chrono::seconds KeptFor{10};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0;
};

// Never destroyed: an idle or stuck thread may still wait on it at exit.
Workers& workers() {
    static Workers& w = *new Workers;
    return w;
}

} // namespace

bool runBounded(std::chrono::steady_clock::time_point deadline, std::function<void()> work,
                std::function<void()> abandoned) {
    auto state = std::make_shared<CallState>();
    ++unfinished;
    // On another thread: one stuck in the driver must not hold up whoever gave up on it.
    workers().post([state, work = std::move(work), abandoned = std::move(abandoned)]() mutable {
        work();
        // What the work holds goes before the waiting caller goes on: it may hold files the
        // caller reads next, and a caller leaving the process must not meet it in the static
        // destructors. Only an abandoned call keeps it, for `abandoned`.
        work = nullptr;
        bool givenUp = false;
        {
            std::lock_guard lock(state->mutex);
            givenUp = state->givenUp;
            if (!givenUp)
                abandoned = nullptr;
            state->done = true;
        }
        state->ended.notify_all();
        if (givenUp && abandoned)
            abandoned();
        --unfinished;
    });

    std::unique_lock lock(state->mutex);
    if (state->ended.wait_until(lock, deadline, [&] { return state->done; }))
        return true;
    state->givenUp = true;
    return false;
}

void runDetached(std::function<void()> work) {
    ++unfinished;
    workers().post([work = std::move(work)]() mutable {
        work();
        work = nullptr;
        --unfinished;
    });
}

int unfinishedBoundedCalls() {
    return unfinished;
}

} // namespace serveraccess
