#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace testsupport {

// The stand-in as a program of its own (sqlstandin), as a real server runs: a stand-in
// inside the measuring or testing process shares its allocator, its memory map and its
// cores' scheduling with the tool, and can be neither stopped nor killed apart from it.
// Serves the scenario on 127.0.0.1 and a free port; stopped when destroyed.
class StandInProgram {
  public:
    // Extra arguments go to the program (e.g. "--log" and a file). Throws
    // std::runtime_error when it does not start.
    explicit StandInProgram(const std::string& scenarioJson, const QStringList& extraArgs = {});
    ~StandInProgram();
    StandInProgram(const StandInProgram&) = delete;
    StandInProgram& operator=(const StandInProgram&) = delete;

    uint16_t tdsPort() const { return port_; }
    qint64 processId() const { return process_.processId(); }
    void kill(); // at once (also when stopped), and waits for it

  private:
    QTemporaryDir dir_;
    QProcess process_;
    uint16_t port_ = 0;
};

} // namespace testsupport
