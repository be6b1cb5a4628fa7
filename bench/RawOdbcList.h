#pragma once

#include "serveraccess/Connection.h"

#include <cstdint>

namespace bench {

// The harder floor of the list rows: the tool's own listing query run in this process
// through the bare ODBC API on a connection opened beforehand, the names fetched in
// blocks into bound buffers and nothing kept.
class RawOdbcList {
  public:
    explicit RawOdbcList(uint16_t port); // logs in; throws when it cannot

    // Milliseconds from sending the query to the last row; throws unless `expected`
    // rows came back.
    double run(int expected);

  private:
    serveraccess::Connection connection_;
};

} // namespace bench
