#include "cli/PasswordSource.h"

#include "cli/Texts.h"

#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

std::atomic<int> promptTerminal{-1};
termios savedTerminal{};

} // namespace

QString readPasswordFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw std::runtime_error(texts::PasswordFileUnopened.arg(path).toStdString());
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    struct stat st {};
    // Anyone else who can read or change the file has the password too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error(texts::PasswordFileRefused.arg(path).toStdString());
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

namespace {

QString fromTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(texts::NoPassword.toStdString());
    termios t{};
    ::tcgetattr(fd, &t);
    savedTerminal = t;
    promptTerminal = fd;
    t.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &t);
    const QByteArray prompt = texts::PasswordPrompt.toUtf8();
    (void)!::write(fd, prompt.constData(), size_t(prompt.size()));
    QByteArray line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.append(c);
    restoreTerminal();
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    return QString::fromUtf8(line);
}

} // namespace

void restoreTerminal() {
    const int fd = promptTerminal.exchange(-1);
    if (fd >= 0)
        ::tcsetattr(fd, TCSAFLUSH, &savedTerminal);
}

QString readPassword(const QString& passwordFile) {
    if (!passwordFile.isEmpty())
        return readPasswordFile(passwordFile);
    if (const char* fromEnvironment = std::getenv("VELKARO_PASSWORD"))
        return QString::fromUtf8(fromEnvironment);
    return fromTerminal();
}

} // namespace cli
