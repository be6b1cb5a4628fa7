#pragma once

#include <QString>

namespace serveraccess {

class Connection;

// Wraps a caller's value for an OLE DB connection string: as it is when it is
// plain, otherwise in double quotes with inner double quotes doubled.
QString quoteOleDbValue(const QString& value);

QString sqlAuthConnectionString(const QString& server, const QString& database, const QString& user,
                                const QString& password);
QString windowsAuthConnectionString(const QString& database, const QString& server);

// Closes the connection, sets the new string and no connect time limit, then
// opens it. Only the open is guarded: its error is dropped and false returned.
bool reopenConnection(Connection& connection, const QString& connectionString);

} // namespace serveraccess
