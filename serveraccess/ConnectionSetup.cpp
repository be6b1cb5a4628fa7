#include "serveraccess/ConnectionSetup.h"

#include "serveraccess/Connection.h"

namespace serveraccess {

QString quoteOleDbValue(const QString& value) {
    const bool plain = !value.contains(u';') && !value.contains(u'\'') && !value.contains(u'"') &&
                       value.trimmed().size() == value.size();
    if (plain)
        return value;
    QString inner = value;
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString sqlAuthConnectionString(const QString& server, const QString& database, const QString& user,
                                const QString& password) {
    return QStringLiteral("provider=sqloledb;Server=%1;DataBase=%2;Uid=%3;Pwd=%4")
        .arg(quoteOleDbValue(server), quoteOleDbValue(database), quoteOleDbValue(user),
             quoteOleDbValue(password));
}

QString windowsAuthConnectionString(const QString& database, const QString& server) {
    return QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security "
                          "Info=False;Initial Catalog=%1;Data Source=%2")
        .arg(quoteOleDbValue(database), quoteOleDbValue(server));
}

bool reopenConnection(Connection& connection, const QString& connectionString) {
    if (connection.connected())
        connection.close();
    connection.setConnectionString(connectionString);
    connection.setConnectTimeout(0);
    try {
        connection.open();
        return connection.connected();
    } catch (...) {
        return false; // the caller reports a failed connection in its own words
    }
}

} // namespace serveraccess
