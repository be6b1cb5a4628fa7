#include "bench/RawClient.h"

#include "bench/Measure.h"
#include "bench/Scenarios.h"

#include <QFile>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace bench {

RawClient::RawClient(uint16_t port, QString scratchDir)
    : server_("127.0.0.1:" + std::to_string(port)), scratchDir_(std::move(scratchDir)) {}

std::string RawClient::script(const QString& name, const QStringList& batches) const {
    const QString path = scratchDir_ + u'/' + name + QStringLiteral(".sql");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    for (const QString& batch : batches)
        file.write(batch.toUtf8() + "\ngo\n");
    return path.toStdString();
}

pid_t RawClient::spawn(const std::string& scriptPath) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    const char* argv[] = {"bsqldb", "-S", server_.c_str(),    "-U",   Login, "-P",
                          Password, "-i", scriptPath.c_str(), nullptr};
    pid_t pid = 0;
    const int rc =
        posix_spawnp(&pid, "bsqldb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start bsqldb (package freetds-bin)");
    return pid;
}

void RawClient::wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("bsqldb failed");
}

double RawClient::run(const std::string& scriptPath) const {
    const Clock::time_point start = Clock::now();
    wait(spawn(scriptPath));
    return msSince(start);
}

} // namespace bench
