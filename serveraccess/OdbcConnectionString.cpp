#include "serveraccess/OdbcConnectionString.h"

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/Reasons.h"

#include <QRegularExpression>
#include <optional>
#include <vector>

namespace serveraccess {

using namespace Qt::Literals::StringLiterals;

namespace {

// SQL Server's limit for a login's password, in UTF-16 code units.
constexpr qsizetype MaxPasswordLength = 128;

struct Attribute {
    QString keyword; // lower-cased
    QString value;
};

[[noreturn]] void malformed(const QString& why) {
    throw ConnectRefused(reasons::MalformedString.arg(why));
}

// OLE DB rules: "k=v" pairs separated by ";"; blanks around keywords and unquoted
// values are ignored; a value may be quoted with ' or " (that quote doubled inside);
// "==" in a keyword stands for "=".
std::vector<Attribute> parseAttributes(const QString& text) {
    std::vector<Attribute> attributes;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= n)
            break;
        if (text[i] == u';') {
            ++i;
            continue;
        }
        QString keyword;
        while (true) {
            if (i >= n || text[i] == u';')
                malformed(reasons::NoEquals);
            if (text[i] == u'=') {
                if (i + 1 < n && text[i + 1] == u'=') {
                    keyword += u'=';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            keyword += text[i++];
        }
        keyword = keyword.trimmed().toLower();
        if (keyword.isEmpty())
            malformed(reasons::NoKeyword);

        skipBlanks();
        QString value;
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const QChar quote = text[i++];
            while (true) {
                if (i >= n)
                    malformed(reasons::QuoteNotClosed.arg(keyword));
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            skipBlanks();
            if (i < n && text[i] != u';')
                malformed(reasons::TextAfterQuote.arg(keyword));
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = text.mid(start, i - start).trimmed();
        }
        attributes.push_back({keyword, value});
    }
    return attributes;
}

// OLE DB takes the first Provider, the last of every other keyword.
ConnectRequest readOleDb(const QString& oleDbString) {
    ConnectRequest r;
    std::optional<QString> provider;
    std::optional<QString> server;
    bool integratedSecurity = false;
    for (const Attribute& a : parseAttributes(oleDbString)) {
        const QString& k = a.keyword;
        if (k == u"provider") {
            if (!provider)
                provider = a.value;
        } else if (k == u"server" || k == u"data source" || k == u"address") {
            server = a.value;
        } else if (k == u"database" || k == u"initial catalog") {
            r.database = a.value;
        } else if (k == u"uid" || k == u"user id") {
            r.user = a.value;
        } else if (k == u"pwd" || k == u"password") {
            r.password = a.value;
        } else if (k == u"integrated security") {
            if (!a.value.isEmpty() && a.value.compare(u"SSPI", Qt::CaseInsensitive) != 0)
                throw ConnectRefused(reasons::IntegratedSecurityValue.arg(a.value));
            integratedSecurity = !a.value.isEmpty();
        } else if (k == u"persist security info") {
            // Only says whether the provider may hand the password back; nothing to map.
        } else {
            throw ConnectRefused(reasons::UnknownKeyword.arg(k));
        }
    }
    if (!provider)
        throw ConnectRefused(reasons::NoProvider);
    const QString name = provider->toLower();
    if (name != u"sqloledb" && name != u"sqloledb.1")
        throw ConnectRefused(reasons::OtherProvider.arg(*provider));
    if (integratedSecurity) {
        r.authentication = ConnectRequest::Authentication::Windows;
        r.user.reset();
        r.password.reset();
    }
    if (server) {
        r.serverName = server->trimmed();
        r.server = splitServer(*server);
    }
    return r;
}

// The ODBC rule, which Microsoft's drivers and unixODBC follow: braces around the
// value, "}" doubled inside.
QString microsoftValue(const QString& value) {
    const bool plain = !value.contains(u';') && !value.contains(u'{') && !value.contains(u'}') &&
                       value.trimmed().size() == value.size();
    if (plain)
        return value;
    QString escaped = value;
    escaped.replace(u"}"_s, u"}}"_s);
    return u'{' + escaped + u'}';
}

bool hasOddRunOfClosingBraces(const QString& value) {
    qsizetype run = 0;
    for (QChar c : value) {
        if (c == u'}') {
            ++run;
        } else {
            if (run % 2 != 0)
                return true;
            run = 0;
        }
    }
    return run % 2 != 0;
}

// FreeTDS 1.3 takes an unbraced value up to the next ";", and a braced one up to the
// first "};" without undoubling "}}". unixODBC reads the same string first (for
// Driver=) and ends a braced value at the first "}" that is not doubled. A value is
// sent only in a form both read the same way, so it can neither change nor let text
// of its own become an attribute such as Driver=.
bool freeTdsCarries(const QString& value) {
    if (value.contains(QChar(0)))
        return false;
    if (!value.contains(u';') && !value.startsWith(u'{'))
        return true;
    return !value.contains(u"};") && !hasOddRunOfClosingBraces(value);
}

QString freeTdsValue(const QString& value, const QString& what) {
    if (value.contains(QChar(0)))
        throw ConnectRefused(reasons::ValueHoldsNul.arg(what));
    if (!freeTdsCarries(value))
        throw ConnectRefused(reasons::ValueNotCarried.arg(what));
    if (!value.contains(u';') && !value.startsWith(u'{'))
        return value;
    return u'{' + value + u'}';
}

// unixODBC reads a data source's value to the end of its line (at most 1,000 bytes with
// its keyword), blanks around it dropped.
QString dataSourceValue(const QString& value, const QString& what) {
    const bool fits = value.trimmed() == value && !value.contains(u'\n') &&
                      !value.contains(u'\r') && !value.contains(QChar(0)) &&
                      value.toUtf8().size() <= 900;
    if (!fits)
        throw ConnectRefused(reasons::DataSourceValue.arg(what));
    return value;
}

} // namespace

ServerParts splitServer(const QString& server) {
    ServerParts parts;
    QString rest = server.trimmed();
    const qsizetype comma = rest.lastIndexOf(u',');
    if (comma >= 0) {
        const QString port = rest.mid(comma + 1).trimmed();
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        const int number = port.toInt();
        if (port.isEmpty())
            throw ConnectRefused(reasons::CommaWithoutPort);
        if (!digits.match(port).hasMatch() || number < 1 || number > 65535)
            throw ConnectRefused(reasons::BadPort.arg(port));
        parts.port = QString::number(number);
        rest.truncate(comma);
    }
    const qsizetype backslash = rest.indexOf(u'\\');
    if (backslash >= 0) {
        parts.instance = rest.mid(backslash + 1).trimmed();
        rest.truncate(backslash);
    }
    parts.host = rest.trimmed();
    // "(local)" and "." name this machine, as SQL Server's own clients read them.
    if (parts.host == u"." || parts.host.compare(u"(local)", Qt::CaseInsensitive) == 0)
        parts.host = u"localhost"_s;
    return parts;
}

namespace {

QString withInstance(const ServerParts& parts) {
    return parts.instance.isEmpty() ? parts.host : parts.host + u'\\' + parts.instance;
}

// With a port the instance name plays no part, as with SQL Server's own clients;
// without one FreeTDS asks the server's browser for the instance's port.
QString freeTdsServer(const ServerParts& parts) {
    return parts.port.isEmpty() ? withInstance(parts) : parts.host;
}

// A default instance listens on 1433. FreeTDS assumes no port of its own (with its
// stock "tds version = auto" it gives up before the login), so it is named.
QString freeTdsPort(const ServerParts& parts) {
    if (!parts.port.isEmpty())
        return parts.port;
    return parts.instance.isEmpty() && !parts.host.isEmpty() ? u"1433"_s : QString();
}

// The server writes its messages in the session's language; the tool reads some of them
// (what DBCC repaired), so every session asks for English.
const QString MessageLanguage = u"us_english"_s;

// FreeTDS's "auto" (its stock freetds.conf), a TDSVER or a freetds.conf naming 4.2 or 5.0
// would have it try an old login whose packet carries the password in clear. A 7.4 login
// is answered with the server's own version by every SQL Server from 2000 on, so this
// setting, which overrides freetds.conf, keeps every login TDS 7 (TDSVER, which would
// override it, is dropped from the process's environment at start-up).
const QString FreeTdsProtocol = u"7.4"_s;

// unixODBC's trace masks a PWD= value only up to the first ";" or "]"; such a password
// goes to the driver as an argument of its own, which the trace never writes.
bool traceMasksWhole(const QString& password) {
    return !password.contains(u';') && !password.contains(u']');
}

} // namespace

std::map<QString, QString> parseOleDbConnectionString(const QString& text) {
    std::map<QString, QString> result;
    for (const Attribute& a : parseAttributes(text)) {
        if (a.keyword == u"provider" && result.count(a.keyword))
            continue;
        result[a.keyword] = a.value;
    }
    return result;
}

OdbcConnectRequest toOdbcConnectRequest(const QString& oleDbString, const OdbcDriver& driver) {
    return toOdbcConnectRequest(ConnectRequest::fromOleDb(oleDbString), driver);
}

OdbcConnectRequest toOdbcConnectRequest(const ConnectRequest& s, const OdbcDriver& driver) {
    if (s.refused)
        throw *s.refused;
    const std::optional<ServerParts>& server = s.server;
    const bool freeTds = driver.flavor == DriverFlavor::FreeTds;
    const bool credentials = !s.windowsAuthentication();
    // The driver would cut a longer one short without a word.
    if (credentials && s.password && s.password->size() > MaxPasswordLength)
        throw ConnectRefused(
            reasons::PasswordTooLong.arg(s.password->size()).arg(MaxPasswordLength));

    OdbcConnectRequest request;
    const QString password = s.password.value_or(QString());
    const bool ownArguments =
        credentials &&
        (!traceMasksWhole(password) ||
         (freeTds && !(freeTdsCarries(s.user.value_or(QString())) && freeTdsCarries(password))));
    if (ownArguments) {
        // SQLConnect takes user name and password as arguments of their own, and the
        // driver reads the rest from the data source.
        request.user = s.user.value_or(QString());
        request.password = password;
        request.dataSource.push_back({u"Driver"_s, driver.name});
        if (server && freeTds && !driver.serverSection.isEmpty()) {
            request.dataSource.push_back({u"Servername"_s, driver.serverSection});
        } else if (server && freeTds) {
            request.dataSource.push_back(
                {u"Server"_s, dataSourceValue(freeTdsServer(*server), reasons::ServerNameValue)});
            if (const QString port = freeTdsPort(*server); !port.isEmpty())
                request.dataSource.push_back({u"Port"_s, port});
        } else if (server) {
            QString name = withInstance(*server);
            if (!server->port.isEmpty())
                name += u',' + server->port;
            request.dataSource.push_back(
                {u"Server"_s, dataSourceValue(name, reasons::ServerNameValue)});
        }
        if (s.database)
            request.dataSource.push_back(
                {u"Database"_s, dataSourceValue(*s.database, reasons::DatabaseNameValue)});
        request.dataSource.push_back({u"Language"_s, MessageLanguage});
        if (freeTds) {
            request.dataSource.push_back({u"TDS_Version"_s, FreeTdsProtocol});
        } else {
            request.dataSource.push_back(
                {u"Encrypt"_s, driver.checkCertificate ? u"yes"_s : u"no"_s});
            request.dataSource.push_back(
                {u"TrustServerCertificate"_s, driver.checkCertificate ? u"no"_s : u"yes"_s});
        }
        return request;
    }

    auto quoted = [&](const QString& value, const QString& what) {
        return freeTds ? freeTdsValue(value, what) : microsoftValue(value);
    };
    QStringList attributes;
    attributes << u"Driver={"_s + driver.name + u'}';
    if (server) {
        if (freeTds && !driver.serverSection.isEmpty()) {
            attributes << u"ServerName="_s + driver.serverSection;
        } else if (freeTds) {
            attributes << u"Server="_s + quoted(freeTdsServer(*server), reasons::ServerNameValue);
            if (const QString port = freeTdsPort(*server); !port.isEmpty())
                attributes << u"Port="_s + port;
        } else {
            QString name = withInstance(*server);
            if (!server->port.isEmpty())
                name += u',' + server->port;
            attributes << u"Server="_s + quoted(name, reasons::ServerNameValue);
        }
    }
    if (s.database)
        attributes << u"Database="_s + quoted(*s.database, reasons::DatabaseNameValue);
    attributes << u"Language="_s + MessageLanguage;
    if (freeTds)
        attributes << u"TDS_Version="_s + FreeTdsProtocol;
    // FreeTDS takes its TLS settings from the server's section (ServerTrust). A Microsoft
    // driver cannot be held to a recorded certificate: it checks the certificate only with
    // the strict setting.
    if (!freeTds)
        attributes << (driver.checkCertificate ? u"Encrypt=yes;TrustServerCertificate=no"_s
                                               : u"Encrypt=no;TrustServerCertificate=yes"_s);
    if (s.windowsAuthentication()) {
        attributes << u"Trusted_Connection=Yes"_s;
    } else {
        if (s.user)
            attributes << u"UID="_s + quoted(*s.user, reasons::UserNameValue);
        if (s.password)
            attributes << u"PWD="_s + quoted(*s.password, reasons::PasswordValue);
    }
    // Every attribute ends in ";": FreeTDS only ends a braced value at "};".
    request.connectionString = attributes.join(u';') + u';';
    return request;
}

ConnectRequest ConnectRequest::fromOleDb(const QString& text, TrustSettings trust) {
    ConnectRequest r;
    try {
        r = readOleDb(text);
    } catch (const ConnectRefused& e) {
        r = ConnectRequest{};
        r.refused = e;
    }
    r.trust = std::move(trust);
    return r;
}

namespace {

ConnectRequest named(const QString& server, const QString& database, TrustSettings trust) {
    ConnectRequest r;
    r.serverName = server.trimmed();
    r.database = database;
    r.trust = std::move(trust);
    try {
        r.server = splitServer(server);
    } catch (const ConnectRefused& e) {
        r.refused = e;
    }
    return r;
}

} // namespace

ConnectRequest ConnectRequest::sqlServer(const QString& server, const QString& database,
                                         const QString& user, const QString& password,
                                         TrustSettings trust) {
    ConnectRequest r = named(server, database, std::move(trust));
    r.user = user;
    r.password = password;
    return r;
}

ConnectRequest ConnectRequest::windows(const QString& server, const QString& database,
                                       TrustSettings trust) {
    ConnectRequest r = named(server, database, std::move(trust));
    r.authentication = Authentication::Windows;
    return r;
}

OdbcDriver chooseDriver(const QStringList& installedDrivers) {
    static const QRegularExpression microsoft(QStringLiteral("^ODBC Driver (\\d+) for SQL Server$"),
                                              QRegularExpression::CaseInsensitiveOption);
    OdbcDriver best{u"FreeTDS"_s, DriverFlavor::FreeTds};
    int bestVersion = -1;
    for (const QString& name : installedDrivers) {
        const QRegularExpressionMatch m = microsoft.match(name);
        if (m.hasMatch() && m.captured(1).toInt() > bestVersion) {
            bestVersion = m.captured(1).toInt();
            best = {name, DriverFlavor::Microsoft};
        }
    }
    return best;
}

} // namespace serveraccess
