#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace bench {

// FreeTDS's own bsqldb pointed at the stand-in as host:port, with no freetds.conf
// entry: the floor every figure of the tool is set beside.
class RawClient {
  public:
    RawClient(uint16_t port, QString scratchDir);

    // Writes the batches, each closed by "go", to a script file and returns its path.
    std::string script(const QString& name, const QStringList& batches) const;

    // Starts bsqldb on a script with its output thrown away.
    pid_t spawn(const std::string& scriptPath) const;
    // Waits for a spawned client; throws unless it exited with 0.
    static void wait(pid_t pid);
    // Milliseconds from starting the process to its exit.
    double run(const std::string& scriptPath) const;

  private:
    std::string server_;
    QString scratchDir_;
};

} // namespace bench
