#pragma once

#include "serveraccess/Connection.h"

#include <cstdint>

namespace bench {

// The harder floors of the list rows: the tool's own listing query run in this process
// through the bare ODBC API, the names fetched in blocks into bound buffers and nothing
// kept; on a connection opened beforehand, or after a login of its own as the window's
// drop-down makes one.
class RawOdbcList {
  public:
    explicit RawOdbcList(uint16_t port); // logs in; throws when it cannot

    // Milliseconds from sending the query to the last row; throws unless `expected`
    // rows came back.
    double run(int expected);
    // Milliseconds for a login through the bare driver (encryption required, as the
    // tool asks), the query and the logout.
    double loginAndRun(int expected);

  private:
    uint16_t port_;
    serveraccess::Connection connection_;
};

} // namespace bench
