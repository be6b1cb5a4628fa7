#include "operations/ListTask.h"

#include "serveraccess/DatabaseList.h"

namespace operations {

ListTask::ListTask(std::unique_ptr<serveraccess::Connection> connection, QObject* parent)
    : Task(parent) {
    result_->connection = std::move(connection);
}

void ListTask::start() {
    run([result = result_] {
        try {
            serveraccess::listDatabases(*result->connection,
                                        [&](const QString& name) { result->names.append(name); });
        } catch (const serveraccess::DbError& e) {
            result->error = e;
        } catch (const std::exception& e) {
            result->otherError = e.what();
        }
    });
}

} // namespace operations
