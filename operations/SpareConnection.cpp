#include "operations/SpareConnection.h"

namespace operations {

std::unique_ptr<serveraccess::Connection> SpareConnection::take() {
    std::lock_guard lock(mutex_);
    return std::move(kept_);
}

void SpareConnection::keep(std::unique_ptr<serveraccess::Connection> connection) {
    std::unique_ptr<serveraccess::Connection> previous;
    std::lock_guard lock(mutex_);
    previous = std::move(kept_); // one at most; an older one is closed after the lock
    kept_ = std::move(connection);
}

} // namespace operations
