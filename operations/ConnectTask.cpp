#include "operations/ConnectTask.h"

#include "serveraccess/DbError.h"

namespace operations {

ConnectTask::ConnectTask(serveraccess::ConnectRequest request, QObject* parent)
    : Task(parent), request_(std::move(request)) {}

void ConnectTask::start() {
    run([result = result_, request = request_] {
        try {
            auto connection = std::make_unique<serveraccess::Connection>();
            if (serveraccess::reopenConnection(*connection, request, &result->failure,
                                               &result->kerberos))
                result->connection = std::move(connection);
            else
                result->refused = connection->refused();
        } catch (const serveraccess::DbError& e) {
            result->failure = e.text(); // no connection could be made at all
        }
    });
}

Reconnect reconnectWith(const serveraccess::ConnectRequest& request) {
    return [request] {
        auto connection = std::make_unique<serveraccess::Connection>();
        serveraccess::openWith(*connection, request);
        return connection;
    };
}

} // namespace operations
