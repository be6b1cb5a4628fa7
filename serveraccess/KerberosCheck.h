#pragma once

#include "serveraccess/OdbcConnectionString.h"

#include <QString>

namespace serveraccess {

// Why a Windows (Kerberos) login could not even start, as this machine's Kerberos state
// tells it. FreeTDS gives up before sending a login when it cannot get a ticket for the
// server, and then only says it could not connect.
struct KerberosFinding {
    enum class Problem {
        None,           // a ticket for the server's service principal can be had
        NoTicket,       // no credential cache, or no ticket in it
        TicketExpired,  // the operator's ticket has run out
        ServiceUnknown, // the KDC knows no such service principal
        KdcUnreachable, // no KDC answered, or none is known for the realm
        Other,          // something else; detail says what
    };
    Problem problem = Problem::None;
    QString clientPrincipal;  // the ticket's owner, when there is a ticket
    QString servicePrincipal; // what the driver asks a ticket for; empty when unknown
    QString detail;           // GSS-API's own words for the problem
};

// Looks at the default credential cache and asks the KDC for a ticket to the service
// principal the FreeTDS driver uses for `server` (as typed: "host", "host,port",
// "host\instance,port"): MSSQLSvc/<host>:<port>, the host as typed unless it has no dot
// and the resolver knows a name with one; port 1433 when none is given. For a named
// instance without a port the port is the one its browser reports, which this does not
// ask for, so only the cache is looked at. Sends nothing to the server; may take as long
// as the KDC does to answer. Never reads or shows a key or a ticket.
KerberosFinding checkKerberosLogin(const QString& server);
// The same for a server name already split into its parts.
KerberosFinding checkKerberosLogin(const ServerParts& parts);

} // namespace serveraccess
