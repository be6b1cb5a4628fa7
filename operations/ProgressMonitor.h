#pragma once

#include "repair/RunningRequest.h"
#include "serveraccess/Connection.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace operations {

// Reads how far a running DBCC check has come, once a second, over a connection of its
// own, so the repair connection sends nothing extra. When the server's view of running
// requests is missing or the connection fails, it simply reports nothing.
class ProgressMonitor {
  public:
    using Reading = repair::RequestProgress;
    using Connect = std::function<std::unique_ptr<serveraccess::Connection>()>;
    using Report = std::function<void(const Reading&)>; // called on the monitor's thread

    ProgressMonitor(Connect connect, Report report);
    // Stops without waiting: a reading still on its way to a server that does not answer
    // ends unseen on the monitor's thread, which then lets its connection go.
    ~ProgressMonitor();

    // Watch this session from now on (nothing: stop watching until told again).
    void watch(std::optional<int> sessionId);

  private:
    struct State;
    static void loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace operations
