// velkaro_cli_bench: velkaro-cli checking many databases on several stand-ins.
//  - 200 databases on 4 servers, check with --jobs 4, beside the slowest server's own
//    sequential time (bsqldb sending the same checks on one connection) plus the start-up
//    of velkaro-cli (--version); goal: within 1.1 times; the same with --nagios.
//  - the tool's own CPU time and peak memory per database, for 10 to 200 databases (the
//    checks take no time on the server): what "check" uses beyond "list" on the same servers
//    (start-up, logins and lists alike), divided by the databases; goal flat.
// Run by scripts/bench.sh --cli; "--smoke" runs each row once with few databases, which
// only shows that every row still runs.

#include "bench/Measure.h"
#include "bench/RawClient.h"
#include "bench/Scenarios.h"
#include "standin/StandIn.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace bench;
using nlohmann::json;

namespace {

constexpr int Servers = 4;

std::string scenario(int databases, int firstDbid, int checkMs) {
    json list = json::array();
    for (int i = 0; i < databases; ++i)
        list.push_back({{"name", "Db" + std::to_string(firstDbid + i)},
                        {"dbid", firstDbid + i},
                        {"check_ms", checkMs},
                        {"tables", {"T1", "T2", "T3"}}});
    return json{{"server", {{"version", "16.0.1000.6"}}},
                {"logins", {{{"name", Login}, {"password", Password}}}},
                {"databases", list}}
        .dump();
}

struct Usage {
    double wallMs = 0, cpuMs = 0, peakKb = 0;
};

// Runs velkaro-cli to its end; its wall time, CPU time and peak resident memory.
Usage runCli(const QString& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program.toStdString()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start velkaro-cli");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Usage u;
    u.wallMs = msSince(start);
    u.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    u.peakKb = double(usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("velkaro-cli " + args.front() + " did not end with 0 (status " +
                                 std::to_string(status) + ")");
    return u;
}

// Prints the rows; throws when one cannot run.
void measure(bool smoke) {
    const int perServer = smoke ? 5 : 50;
    const int rounds = smoke ? 1 : 5;
    QTemporaryDir scratch;
    qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8());
    qputenv("VELKARO_PASSWORD", Password);
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../velkaro-cli");

    // 50 databases on each of 4 servers (5 in the smoke pass), the last one slowest.
    std::vector<std::unique_ptr<standin::StandIn>> servers;
    std::vector<std::string> inventoryArgs;
    for (int s = 0; s < Servers; ++s) {
        servers.push_back(std::make_unique<standin::StandIn>(
            scenario(perServer, 5, s == Servers - 1 ? 40 : 30), standin::Options{}));
        servers.back()->start();
        inventoryArgs.push_back("--server");
        inventoryArgs.push_back("127.0.0.1," + std::to_string(servers.back()->tdsPort()));
    }
    std::vector<std::string> checkAll{"check", "--all-user-databases", "--jobs", "4"};
    checkAll.insert(checkAll.end(), inventoryArgs.begin(), inventoryArgs.end());
    runCli(program, checkAll); // first contact: certificates recorded once

    RawClient raw(servers.back()->tdsPort(), scratch.path());
    QStringList checks;
    for (int i = 0; i < perServer; ++i)
        checks
            << QStringLiteral("DBCC CHECKDB(N'Db%1') WITH NO_INFOMSGS, ALL_ERRORMSGS").arg(5 + i);
    const std::string script = raw.script(QStringLiteral("checks"), checks);

    std::vector<Row> rows;
    rows.push_back(compare(
        QStringLiteral("check %1 databases on %2 servers, --jobs 4")
            .arg(perServer * Servers)
            .arg(Servers),
        QStringLiteral("ms"), smoke ? 1 : 3, [&] { return runCli(program, checkAll).wallMs; },
        [&] { return raw.run(script) + runCli(program, {"--version"}).wallMs; }));
    // The monitoring plugin's form of the same run: one line, the same work.
    std::vector<std::string> nagios = checkAll;
    nagios.push_back("--nagios");
    rows.push_back(compare(
        QStringLiteral("check --nagios %1 databases on %2 servers, --jobs 4")
            .arg(perServer * Servers)
            .arg(Servers),
        QStringLiteral("ms"), smoke ? 1 : 3, [&] { return runCli(program, nagios).wallMs; },
        [&] { return raw.run(script) + runCli(program, {"--version"}).wallMs; }));
    printTable(rows);

    // The run's fixed part (start-up, the logins, the lists) is what "list" does on the same
    // servers; what "check" uses beyond it is the work per database.
    std::printf("\n%-10s %12s %12s %12s %12s %12s %12s\n", "databases", "check CPU", "list CPU",
                "CPU ms/db", "check KiB", "list KiB", "KiB/db");
    for (int n : smoke ? std::vector<int>{8} : std::vector<int>{10, 50, 100, 200}) {
        std::vector<std::unique_ptr<standin::StandIn>> quick;
        std::vector<std::string> check{"check", "--all-user-databases", "--jobs", "4"};
        std::vector<std::string> list{"list", "--jobs", "4"};
        for (int s = 0; s < Servers; ++s) {
            quick.push_back(std::make_unique<standin::StandIn>(scenario(n / Servers, 5, 0),
                                                               standin::Options{}));
            quick.back()->start();
            for (auto* args : {&check, &list}) {
                args->push_back("--server");
                args->push_back("127.0.0.1," + std::to_string(quick.back()->tdsPort()));
            }
        }
        runCli(program, check);
        std::vector<double> checkCpu, listCpu, checkPeak, listPeak;
        for (int round = 0; round < rounds; ++round) {
            const Usage c = runCli(program, check);
            const Usage l = runCli(program, list);
            checkCpu.push_back(c.cpuMs);
            listCpu.push_back(l.cpuMs);
            checkPeak.push_back(c.peakKb);
            listPeak.push_back(l.peakKb);
        }
        std::printf("%-10d %12.1f %12.1f %12.2f %12.0f %12.0f %12.1f\n", n, median(checkCpu),
                    median(listCpu), (median(checkCpu) - median(listCpu)) / n, median(checkPeak),
                    median(listPeak), (median(checkPeak) - median(listPeak)) / n);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool smoke = args == QStringList{QStringLiteral("--smoke")};
    if (!args.isEmpty() && !smoke) {
        std::fprintf(stderr, "usage: velkaro_cli_bench [--smoke]\n");
        return 2;
    }
    try {
        measure(smoke);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkaro_cli_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
