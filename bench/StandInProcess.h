#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <string>

namespace bench {

// The stand-in as a server of its own (the sqlstandin program beside this one), as a real
// server is: a stand-in inside the benchmark's process shares its allocator, its memory map
// and its cores' scheduling with the tool under measurement, and weighs on a threaded
// client more than on a bare one. Stopped when destroyed.
class StandInProcess {
  public:
    explicit StandInProcess(const std::string& scenarioJson);
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    uint16_t tdsPort() const { return port_; }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    uint16_t port_ = 0;
};

} // namespace bench
