#pragma once

#include "operations/Task.h"
#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"
#include "serveraccess/PackedStringList.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <string>

namespace operations {

// What reading the database list came to. The names read before an error stay.
struct ListResult {
    std::unique_ptr<serveraccess::Connection> connection; // handed back for the repair
    serveraccess::PackedStringList names;
    std::optional<serveraccess::DbError> error;
    std::optional<std::string> otherError;
};

// Reads the database list off the GUI thread. The connection goes with the work, so a
// list given up on cannot leave it half-read for anyone.
class ListTask : public Task {
  public:
    explicit ListTask(std::unique_ptr<serveraccess::Connection> connection,
                      QObject* parent = nullptr);

    void start() override;
    // After finished(): the names, any error, and the connection back.
    ListResult takeResult() { return std::move(*result_); }

  private:
    std::shared_ptr<ListResult> result_ = std::make_shared<ListResult>();
};

} // namespace operations
