#include "operations/ConnectTask.h"

#include "serveraccess/DbError.h"

#include <QPointer>

namespace operations {

ConnectTask::ConnectTask(serveraccess::ConnectRequest request, bool thenList, QObject* parent)
    : Task(parent), request_(std::move(request)), thenList_(thenList) {}

void ConnectTask::start() {
    QPointer<ConnectTask> self(this);
    run([result = result_, request = request_, thenList = thenList_, self] {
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
        if (!thenList || !result->connection)
            return;
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    emit self->listingStarted();
            },
            Qt::QueuedConnection);
        result->listing.emplace();
        readDatabaseList(*result->listing, *result->connection);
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
