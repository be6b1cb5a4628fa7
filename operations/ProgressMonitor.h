#pragma once

#include "repair/RunningRequest.h"
#include "serveraccess/Connection.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
    ~ProgressMonitor(); // stops and joins

    // Watch this session from now on (nothing: stop watching until told again).
    void watch(std::optional<int> sessionId);

  private:
    void loop();

    Connect connect_;
    Report report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<int> session_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace operations
