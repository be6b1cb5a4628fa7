#include "serveraccess/PrivateServerSection.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/PrivateDataSource.h"

#include <QFile>
#include <map>
#include <mutex>

namespace serveraccess {

namespace {

using Lines = std::vector<std::pair<QString, QString>>;

struct Registry {
    std::mutex mutex;
    QString directory; // the process's private directory, shared with its odbc.ini
    quint64 lastNumber = 0;
    std::map<std::pair<Lines, QByteArray>, QString> names; // by lines and pin
    std::map<QString, Lines> written;                      // by name, as in the file
};

Registry& registry() {
    static Registry r;
    return r;
}

[[noreturn]] void refuse(const QString& why) {
    throw ConnectRefused(reasons::TlsSettingsNotWritten.arg(why));
}

void writeFile(const QString& path, const QByteArray& text) {
    const QString failed = PrivateDataSource::replaceFile(path, text);
    if (!failed.isEmpty())
        refuse(failed);
}

// Every section, written whole and renamed into place: a login reading the file meanwhile
// finds its own section in the old file and in the new. The caller holds the mutex.
void writeConf(const Registry& r, const std::map<QString, Lines>& sections) {
    // As the system's freetds.conf has it, which this file replaces for the tool.
    QByteArray text = "[global]\n\ttds version = auto\n";
    for (const auto& [name, lines] : sections) {
        text += '[' + name.toUtf8() + "]\n";
        for (const auto& [keyword, value] : lines)
            text += '\t' + keyword.toUtf8() + " = " + value.toUtf8() + '\n';
    }
    writeFile(r.directory + QStringLiteral("/freetds.conf"), text);
}

} // namespace

QString PrivateServerSection::nameFor(Lines lines, const QByteArray& pinnedPem) {
    Registry& r = registry();
    // Held while a new section is written (once per server and certificate); a known one
    // is only looked up.
    const std::lock_guard lock(r.mutex);
    auto key = std::make_pair(lines, pinnedPem);
    if (const auto known = r.names.find(key); known != r.names.end())
        return known->second;
    if (r.directory.isEmpty())
        r.directory = PrivateDataSource::directoryPath(); // FREETDSCONF names its freetds.conf
    const QString name = QStringLiteral("velkaro-%1").arg(++r.lastNumber);
    QString pemPath;
    if (!pinnedPem.isEmpty()) {
        pemPath = r.directory + u'/' + name + QStringLiteral(".pem");
        writeFile(pemPath, pinnedPem);
        lines.push_back({QStringLiteral("ca file"), pemPath});
    }
    std::map<QString, Lines> sections = r.written;
    sections[name] = std::move(lines);
    try {
        writeConf(r, sections);
    } catch (...) {
        if (!pemPath.isEmpty())
            QFile::remove(pemPath);
        throw;
    }
    r.written = std::move(sections);
    r.names.emplace(std::move(key), name);
    return name;
}

} // namespace serveraccess
