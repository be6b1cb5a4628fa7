#include "cli/PasswordSource.h"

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

QString fromFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw std::runtime_error(QStringLiteral("无法打开密码文件 %1").arg(path).toStdString());
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle);
    struct stat st {};
    // Anyone else who can read or change the file has the password too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error(QStringLiteral("拒绝使用密码文件 %1: 它必须是您自己的普通文件, "
                                                "且只有您能读写 (chmod 600)")
                                     .arg(path)
                                     .toStdString());
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString fromTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("没有密码: 请设置 VELKARO_PASSWORD, 使用 --password-file, "
                                 "或在终端上运行以输入密码");
    termios t{};
    ::tcgetattr(fd, &t);
    savedTerminal = t;
    promptTerminal = fd;
    t.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &t);
    const QByteArray prompt = QStringLiteral("密码: ").toUtf8();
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
        return fromFile(passwordFile);
    if (const char* fromEnvironment = std::getenv("VELKARO_PASSWORD"))
        return QString::fromUtf8(fromEnvironment);
    return fromTerminal();
}

} // namespace cli
