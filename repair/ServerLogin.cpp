#include "repair/ServerLogin.h"

#include "serveraccess/Query.h"

namespace repair {

QString serverLogin(serveraccess::Connection& connection) {
    serveraccess::Query query;
    query.setConnection(&connection);
    query.setSql(ServerLoginQuery);
    query.open();
    return query.rowCount() == 0 ? QString()
                                 : query.fieldAsText(QStringLiteral("LoginName")).trimmed();
}

} // namespace repair
