#pragma once

#include <chrono>
#include <functional>

namespace serveraccess {

// Blocking work that nothing can interrupt (a login inside the driver, a request to a KDC)
// run on a thread of its own and waited for until the deadline. Past it the caller goes
// on: the work ends unseen, and then `abandoned` runs on its thread to release what the
// work held. Neither may throw.
bool runBounded(std::chrono::steady_clock::time_point deadline, std::function<void()> work,
                std::function<void()> abandoned = {});

// Blocking work nobody waits for (a reader of a server that may stop answering) on a
// thread of its own, counted among the unfinished calls until it ends. It must not throw.
void runDetached(std::function<void()> work);

// Calls started by runBounded or runDetached that have not ended, given up on or not. At exit these
// are what may still be inside the driver.
int unfinishedBoundedCalls();

} // namespace serveraccess
