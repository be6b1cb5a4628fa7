#pragma once

#include "serveraccess/AnsiCodePage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace serveraccess {

// What a SQL Server Browser may report about an instance. MC-SQLR 2.2.5: SERVERNAME and
// INSTANCENAME are at most 255 bytes; SQL Server setup limits instance names to 16 characters.
inline constexpr int MaxServerNameBytes = 255;
inline constexpr int MaxInstanceNameBytes = 255;
inline constexpr int MaxInstanceNameCharacters = 16;

// Parses one SVR_RESP datagram into names as the operator types them: "HOST" for a default
// instance, "HOST\INSTANCE" otherwise, in the order listed, each once. The answer is MBCS
// text, read as UTF-8 when it is valid UTF-8 and otherwise in codePage (Latin-1 when Qt
// does not know it). Returns false when the datagram is malformed, and then takes nothing
// from it. An instance whose names no SQL Server could have, or whose TCP port is
// impossible, is left out of an otherwise good answer.
bool parseSsrpResponse(const QByteArray& datagram, QStringList& names,
                       const QByteArray& codePage = systemAnsiCodePage());

// One instance of an answer with the parts a script wants besides the name.
struct SsrpInstance {
    QString name;     // as the operator types it, as parseSsrpResponse gives it
    QString host;     // ServerName
    QString instance; // InstanceName
    int port = 0;     // tcp; 0 when the instance listens on no TCP port
    QString version;  // Version, as the browser sent it
};
// The same parse, keeping those parts.
bool parseSsrpResponse(const QByteArray& datagram, std::vector<SsrpInstance>& instances,
                       const QByteArray& codePage = systemAnsiCodePage());

} // namespace serveraccess
