#include "serveraccess/PrivateServerSection.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/ConnectRefused.h"
#include "serveraccess/PrivateDataSource.h"

#include <QDir>
#include <QFile>
#include <map>
#include <memory>
#include <mutex>

namespace serveraccess {

namespace {

using Lines = std::vector<std::pair<QString, QString>>;

struct Registry {
    std::mutex mutex;
    QString directory; // the process's private directory, shared with its odbc.ini
    quint64 lastNumber = 0;
    std::map<QString, Lines> live;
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

// Every live section, written whole and renamed into place. The caller holds the mutex.
void writeConf(const Registry& r) {
    // As the system's freetds.conf has it, which this file replaces for the tool.
    QByteArray text = "[global]\n\ttds version = auto\n";
    for (const auto& [name, lines] : r.live) {
        text += '[' + name.toUtf8() + "]\n";
        for (const auto& [keyword, value] : lines)
            text += '\t' + keyword.toUtf8() + " = " + value.toUtf8() + '\n';
    }
    writeFile(r.directory + QStringLiteral("/freetds.conf"), text);
}

} // namespace

PrivateServerSection::PrivateServerSection(Lines lines, const QByteArray& pinnedPem) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.directory.isEmpty())
        r.directory = PrivateDataSource::directoryPath(); // FREETDSCONF names its freetds.conf
    name_ = QStringLiteral("velkaro-%1").arg(++r.lastNumber);
    if (!pinnedPem.isEmpty()) {
        pemPath_ = r.directory + u'/' + name_ + QStringLiteral(".pem");
        writeFile(pemPath_, pinnedPem);
        lines.push_back({QStringLiteral("ca file"), pemPath_});
    }
    r.live[name_] = std::move(lines);
    try {
        writeConf(r);
    } catch (...) {
        r.live.erase(name_);
        if (!pemPath_.isEmpty())
            QFile::remove(pemPath_);
        throw;
    }
}

PrivateServerSection::~PrivateServerSection() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.live.erase(name_);
    if (!pemPath_.isEmpty())
        QFile::remove(pemPath_);
    try {
        writeConf(r);
    } catch (...) {
        // Nothing secret is in it; it goes with the directory at exit.
    }
}

} // namespace serveraccess
