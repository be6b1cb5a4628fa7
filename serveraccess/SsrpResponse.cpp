#include "serveraccess/SsrpResponse.h"

#include <QStringDecoder>
#include <optional>

namespace serveraccess {

namespace {

constexpr char svrResp = 0x05;

// One instance as listed, its values still as bytes.
struct Record {
    QByteArray server;
    QByteArray instance;
    std::optional<QByteArray> tcp;
    QByteArray version;
};

bool portIsPossible(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

// No computer or instance name holds control characters (NUL among them), blanks or
// U+FFFD; "\" and "," would change how the listed name is read (instance, port).
bool nameIsPossible(const QString& name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.isSpace() ||
            c == QChar::ReplacementCharacter || c == u'\\' || c == u',')
            return false;
    }
    return true;
}

// Each record is decoded on its own: UTF-8 when all of its names are, otherwise the
// code page (Latin-1 when that is unknown), so one odd record garbles no other.
class Decoder {
  public:
    explicit Decoder(const QByteArray& codePage) {
        if (QStringDecoder(codePage.constData()).isValid())
            codePage_ = codePage;
    }
    // Both names, or nothing when the bytes are not text in the record's encoding.
    std::optional<std::pair<QString, QString>> operator()(const Record& r) const {
        if (auto server = utf8(r.server), instance = utf8(r.instance); server && instance)
            return std::pair(*server, *instance);
        if (codePage_.isEmpty())
            return std::pair(QString::fromLatin1(r.server), QString::fromLatin1(r.instance));
        auto server = inCodePage(r.server), instance = inCodePage(r.instance);
        if (!server || !instance)
            return std::nullopt;
        return std::pair(*server, *instance);
    }

  private:
    static constexpr QStringConverter::Flag Stateless = QStringConverter::Flag::Stateless;
    static std::optional<QString> utf8(const QByteArray& bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8, Stateless);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    std::optional<QString> inCodePage(const QByteArray& bytes) const {
        QStringDecoder decoder(codePage_.constData(), Stateless);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    QByteArray codePage_; // empty: unknown, Latin-1
};

// The name the operator would type for this instance, or nothing when the browser
// reported one that no SQL Server could have.
std::optional<QString> listedName(const Record& r, const Decoder& decode) {
    if (r.server.size() > MaxServerNameBytes || r.instance.size() > MaxInstanceNameBytes)
        return std::nullopt;
    if (r.tcp && !portIsPossible(*r.tcp))
        return std::nullopt;
    const auto names = decode(r);
    if (!names)
        return std::nullopt;
    const auto& [server, instance] = *names;
    if (!nameIsPossible(server) || !nameIsPossible(instance) ||
        instance.toUcs4().size() > MaxInstanceNameCharacters)
        return std::nullopt;
    if (instance.compare(u"MSSQLSERVER", Qt::CaseInsensitive) == 0)
        return server;
    return server + u'\\' + instance;
}

} // namespace

bool parseSsrpResponse(const QByteArray& datagram, QStringList& names, const QByteArray& codePage) {
    std::vector<SsrpInstance> instances;
    if (!parseSsrpResponse(datagram, instances, codePage))
        return false;
    for (const SsrpInstance& i : instances)
        names << i.name;
    return true;
}

bool parseSsrpResponse(const QByteArray& datagram, std::vector<SsrpInstance>& instances,
                       const QByteArray& codePage) {
    if (datagram.size() < 3 || datagram[0] != svrResp)
        return false;
    const int size =
        static_cast<unsigned char>(datagram[1]) | static_cast<unsigned char>(datagram[2]) << 8;
    if (size != datagram.size() - 3)
        return false;
    const QByteArray data = datagram.mid(3);
    if (data.isEmpty())
        return true; // a server with no instances to list
    // Each instance is "key;value;" pairs closed by one more ";". The MBCS code pages a
    // browser may use never have ";" as the second byte of a character, so bytes split safely.
    if (!data.endsWith(";;"))
        return false;
    const Decoder decode(codePage);
    const QList<QByteArray> tokens = data.chopped(1).split(';');
    QStringList found;
    std::vector<SsrpInstance> kept;
    Record record;
    bool empty = true;
    for (qsizetype i = 0; i < tokens.size();) {
        if (tokens[i].isEmpty()) {
            if (empty || record.server.isEmpty() || record.instance.isEmpty())
                return false;
            if (const std::optional<QString> name = listedName(record, decode);
                name && !found.contains(*name, Qt::CaseInsensitive)) {
                found << *name;
                const auto parts = decode(record); // decodable: the name was made of them
                kept.push_back({*name, parts->first, parts->second,
                                record.tcp ? record.tcp->toInt() : 0,
                                QString::fromLatin1(record.version)});
            }
            record = Record();
            empty = true;
            ++i;
            continue;
        }
        if (i + 1 >= tokens.size())
            return false;
        const QByteArray key = tokens[i].toLower();
        if (key == "servername")
            record.server = tokens[i + 1];
        else if (key == "instancename")
            record.instance = tokens[i + 1];
        else if (key == "tcp")
            record.tcp = tokens[i + 1];
        else if (key == "version")
            record.version = tokens[i + 1];
        empty = false;
        i += 2;
    }
    if (!empty)
        return false;
    instances.insert(instances.end(), kept.begin(), kept.end());
    return true;
}

} // namespace serveraccess
