#include "serveraccess/BoundedCall.h"

#include <atomic>
#include <condition_variable>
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

} // namespace

bool runBounded(std::chrono::steady_clock::time_point deadline, std::function<void()> work,
                std::function<void()> abandoned) {
    auto state = std::make_shared<CallState>();
    ++unfinished;
    // Detached: a thread stuck in the driver must not hold up whoever gave up on it.
    std::thread([state, work = std::move(work), abandoned = std::move(abandoned)]() mutable {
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
    }).detach();

    std::unique_lock lock(state->mutex);
    if (state->ended.wait_until(lock, deadline, [&] { return state->done; }))
        return true;
    state->givenUp = true;
    return false;
}

void runDetached(std::function<void()> work) {
    ++unfinished;
    std::thread([work = std::move(work)] {
        work();
        --unfinished;
    }).detach();
}

int unfinishedBoundedCalls() {
    return unfinished;
}

} // namespace serveraccess
