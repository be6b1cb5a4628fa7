#include "operations/ConnectTask.h"

namespace operations {

ConnectTask::ConnectTask(serveraccess::ConnectRequest request, QObject* parent)
    : Task(parent), request_(std::move(request)) {}

void ConnectTask::start() {
    run([result = result_, request = request_] {
        auto connection = std::make_unique<serveraccess::Connection>();
        if (serveraccess::reopenConnection(*connection, request, &result->failure,
                                           &result->kerberos))
            result->connection = std::move(connection);
        else
            result->refused = connection->refused();
    });
}

Reconnect reconnectWith(const serveraccess::ConnectRequest& request) {
    return [connectionString = request.connectionString] {
        auto connection = std::make_unique<serveraccess::Connection>();
        serveraccess::openWith(*connection, connectionString);
        return connection;
    };
}

} // namespace operations
