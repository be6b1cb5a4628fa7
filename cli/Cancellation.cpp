#include "cli/Cancellation.h"

#include "cli/ExitCodes.h"
#include "cli/PasswordSource.h"
#include "cli/Texts.h"
#include "operations/RepairRoutine.h"
#include "operations/ToolProcess.h"

#include <QString>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

std::mutex mutex;
std::map<int, std::pair<std::function<void()>, bool>> running;
int nextId = 0;
std::atomic<bool> cancelled{false};
std::atomic<bool> working{false};
std::atomic<int> restores{0};

sigset_t signalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void say(const QString& text) {
    std::fprintf(stderr, "velkaro-cli: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void Cancellation::blockSignals() {
    const sigset_t set = signalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Cancellation::startListening() {
    std::thread([] {
        const sigset_t set = signalSet();
        for (;;) {
            int signalNumber = 0;
            if (sigwait(&set, &signalNumber) != 0)
                continue;
            if (!working) {
                restoreTerminal();
                std::fputc('\n', stderr);
                ::_exit(Cancelled);
            }
            if (!cancelled)
                request();
            else
                say(texts::RestoreNotInterrupted);
        }
    }).detach();
}

void Cancellation::workStarted() {
    working = true;
}

bool Cancellation::requested() {
    return cancelled;
}

int Cancellation::add(std::function<void()> stop, bool restoresAfter) {
    std::lock_guard lock(mutex);
    running.emplace(++nextId, std::make_pair(std::move(stop), restoresAfter));
    if (cancelled) // came in after the signal: stopped at once
        running[nextId].first();
    return nextId;
}

void Cancellation::remove(int id) {
    std::lock_guard lock(mutex);
    running.erase(id);
}

void Cancellation::restoring(bool on) {
    restores += on ? 1 : -1;
}

void Cancellation::request() {
    std::lock_guard lock(mutex);
    cancelled = true;
    bool restoreFollows = restores > 0;
    for (auto& [id, work] : running) {
        work.first();
        restoreFollows = restoreFollows || work.second;
    }
    say(restoreFollows ? texts::CancelledRestoring : texts::CancelledWord);
    if (restoreFollows)
        return; // the repair's own bound gives an unanswered cancel up and restores
    // A check or a listing on a server that no longer answers would wait for ever: with
    // nothing to return to multi-user mode, the run is given up after the same bound.
    std::thread([] {
        std::this_thread::sleep_for(operations::RepairRoutine::CancelAnswerBound);
        std::lock_guard lock(mutex);
        for (const auto& [id, work] : running)
            if (work.second)
                return;
        if (running.empty() || restores > 0)
            return;
        say(texts::CancelGivenUp);
        restoreTerminal();
        operations::ToolProcess::exitNow(Cancelled);
    }).detach();
}

} // namespace cli
