#include "serveraccess/PrivateDataSource.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/ConnectRefused.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serveraccess {

namespace {

using Entries = std::vector<std::pair<QString, QString>>;

struct Registry {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> directory;
    int lockFd = -1; // held for the process's life: the directory is in use
    quint64 lastNumber = 0;
    std::map<QString, Entries> live;
};

Registry& registry() {
    static Registry r;
    return r;
}

const char* const LockName = "lock";

// A directory of ours whose lock nobody holds belonged to a process that is gone. A
// young one may be a starting process's that has not taken its lock yet; one without a
// lock file is left alone, since its owner's state cannot be told.
bool abandonedDirectory(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    if (::time(nullptr) - info.st_mtime < 10)
        return false;
    const QByteArray lock = QFile::encodeName(path + u'/' + QLatin1String(LockName));
    const int fd = ::open(lock.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // no lock: not one of ours, or one that cannot be told apart
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void removeAbandonedDirectories() {
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({QStringLiteral("velkaro-*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = temp.filePath(name);
        if (abandonedDirectory(path))
            QDir(path).removeRecursively();
    }
}

QString iniPath(const Registry& r) {
    return r.directory->filePath(QStringLiteral("odbc.ini"));
}

[[noreturn]] void refuse(const QString& why) {
    throw ConnectRefused(reasons::PrivateFilesNotWritten.arg(why));
}

// Every live data source, written whole and renamed into place, so a reader never
// sees half a file. The caller holds the mutex.
void writeIni(const Registry& r) {
    QByteArray text;
    for (const auto& [name, entries] : r.live) {
        text += '[' + name.toUtf8() + "]\n";
        for (const auto& [keyword, value] : entries)
            text += keyword.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    const QString failed = PrivateDataSource::replaceFile(iniPath(r), text);
    if (!failed.isEmpty())
        refuse(failed);
}

} // namespace

namespace {

// The caller holds the mutex.
void prepareLocked(Registry& r) {
    if (r.directory)
        return;
    removeAbandonedDirectories();
    auto directory =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velkaro-XXXXXX"));
    if (!directory->isValid())
        refuse(directory->errorString());
    const QByteArray lock = QFile::encodeName(directory->filePath(QLatin1String(LockName)));
    r.lockFd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (r.lockFd >= 0)
        ::flock(r.lockFd, LOCK_EX);
    r.directory = std::move(directory);
    // unixODBC and FreeTDS look a data source up in the file ODBCINI names, at each
    // lookup. The connections of this program name their driver in the connection
    // string otherwise, so no other data source is needed.
    qputenv("ODBCINI", QFile::encodeName(iniPath(r)));
    // FreeTDS reads a server's TLS settings only from freetds.conf (PrivateServerSection);
    // its file sits here too, named once while the environment is still ours alone.
    qputenv("FREETDSCONF",
            QFile::encodeName(r.directory->filePath(QStringLiteral("freetds.conf"))));
}

} // namespace

void PrivateDataSource::prepare() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    try {
        prepareLocked(r);
    } catch (const ConnectRefused&) {
        // Said again by the first data source that needs the directory.
    }
}

QString PrivateDataSource::directoryPath() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    prepareLocked(r);
    return r.directory->path();
}

void PrivateDataSource::discard() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.directory.reset();
}

QString PrivateDataSource::replaceFile(const QString& path, const QByteArray& text) {
    // The files live no longer than the process and only the driver reads them: renamed
    // into place, never flushed to the disk, which held every login up to a busy disk.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(text) != text.size() || !file.flush())
        return file.errorString();
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    file.setAutoRemove(false); // it is the file at `path` now
    return {};
}

PrivateDataSource::PrivateDataSource(const Entries& entries) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    prepareLocked(r);
    name_ = QStringLiteral("velkaro-%1").arg(++r.lastNumber);
    r.live[name_] = entries;
    try {
        writeIni(r);
    } catch (...) {
        r.live.erase(name_);
        throw;
    }
}

PrivateDataSource::~PrivateDataSource() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.live.erase(name_);
    if (!r.directory)
        return; // discarded at exit while this attempt was still inside the driver
    try {
        writeIni(r);
    } catch (...) {
        // The file holds no credentials and goes with the directory at exit.
    }
}

} // namespace serveraccess
