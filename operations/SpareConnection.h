#pragma once

#include "serveraccess/Connection.h"

#include <memory>
#include <mutex>

namespace operations {

// The progress monitor's connection, kept after a run that ended with it healthy, for the
// next run beside the same repair connection: that run then reads its facts before the
// switch without a login of its own. Whoever holds it lets it go (and so closes the kept
// connection) when the repair connection is closed or replaced.
class SpareConnection {
  public:
    // The kept connection, or nothing.
    std::unique_ptr<serveraccess::Connection> take();
    void keep(std::unique_ptr<serveraccess::Connection> connection);

  private:
    std::mutex mutex_;
    std::unique_ptr<serveraccess::Connection> kept_;
};

} // namespace operations
