#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace cli {

// Ctrl-C and SIGTERM: the first stops the statements running now (a repair then returns
// its database to multi-user mode) and keeps anything new from starting; a later one is
// refused with a word, so a restore under way is never cut short. Signals are taken by a
// thread of their own (sigwait), not by a handler.
class Cancellation {
  public:
    // Blocks the signals in this thread and every thread made after it; call first.
    static void blockSignals();
    // Starts the thread that waits for them. Until work starts, a signal ends the program
    // at once with the cancelled code (a password prompt, say).
    static void startListening();
    static void workStarted();

    static bool requested();
    // Work that can be stopped while it runs: stop() is called from the signal thread;
    // restores: stopping it means a return to multi-user mode.
    static int add(std::function<void()> stop, bool restores);
    static void remove(int id);
    // A return to multi-user mode that must not be cut short is on its way.
    static void restoring(bool on);

    // The first signal, as the signal thread handles it (also for tests of the words).
    static void request();
};

} // namespace cli
