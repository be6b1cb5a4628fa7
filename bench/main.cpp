// velkaro_bench: the figures an administrator waits for, each beside the same work done by
// FreeTDS's own bsqldb (or a bare Qt window) against the same stand-in in the same run.
// Prints one table of medians; run by scripts/bench.sh.

#include "app/VelkaroApplication.h"
#include "bench/ChildModes.h"
#include "bench/Measure.h"
#include "bench/ProfileLoop.h"
#include "bench/RawClient.h"
#include "bench/RawOdbcList.h"
#include "bench/Scenarios.h"
#include "bench/ToolRuns.h"
#include "repair/RepairStatements.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DatabaseList.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/PackedStringList.h"
#include "serveraccess/ServerDiscovery.h"
#include "standin/StandIn.h"
#include "testsupport/StandInProgram.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using namespace bench;

namespace {

// What a run measures: the full run's sizes and rounds, or the smoke pass's (each row
// once, small sizes), which only shows that every row still runs.
struct Plan {
    bool smoke = false;
    int rounds(int full) const { return smoke ? 1 : full; }
    std::vector<int> listSizes() const {
        return smoke ? std::vector<int>{10, 100} : std::vector<int>{10, 1000, 32767};
    }
    int wideTables() const { return smoke ? 50 : 5000; }
    int loadClients() const { return smoke ? 10 : 50; }
    int holdMs() const { return smoke ? 1000 : 10000; }
};

std::unique_ptr<standin::StandIn> startStandIn(const std::string& scenario, bool browser = false) {
    standin::Options options;
    if (browser)
        options.browser = standin::Endpoint{};
    auto server = std::make_unique<standin::StandIn>(scenario, options);
    server->start();
    return server;
}

// A UDP socket on 127.0.0.1 that never reads: a discovery target that stays silent.
// Closed, its port is a target that refuses.
class UdpPort {
  public:
    UdpPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot bind a UDP port on 127.0.0.1");
        port_ = ntohs(a.sin_port);
    }
    ~UdpPort() { close(); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

void databaseLists(const Plan& plan, const QString& scratch, std::vector<Row>& rows,
                   QStringList& notes) {
    const std::vector<int> sizes = plan.listSizes();
    for (const int databases : sizes) {
        const int rounds = plan.rounds(databases <= 10 ? 21 : databases <= 1000 ? 15 : 7);
        // A server of its own, as a real one is: the raw floor's process holds nothing else.
        auto server = std::make_unique<testsupport::StandInProgram>(listScenario(databases));
        WindowUnderTest window(server->tdsPort());
        RawClient raw(server->tdsPort(), scratch);
        RawOdbcList odbc(server->tdsPort());
        const std::string list = raw.script(
            QStringLiteral("list"), {QStringLiteral("Select * From sysdatabases order by [DbId]")});
        window.listDatabases(databases); // warm-up: the driver is loaded once per process
        odbc.run(databases);
        odbc.loginAndRun(databases);
        // The drop-down logs in anew each time: its floors log in too.
        rows.push_back(compare(
            QStringLiteral("database list, %1 databases").arg(databases), QStringLiteral("ms"),
            rounds, [&] { return window.listDatabases(databases); }, [&] { return raw.run(list); },
            [&] { return odbc.loginAndRun(databases); }));
        // The listing alone, on a connection already open, against the same fetch through
        // the bare API.
        serveraccess::Connection open;
        if (!serveraccess::reopenConnection(
                open,
                serveraccess::sqlAuthConnectionString(
                    QStringLiteral("127.0.0.1,%1").arg(server->tdsPort()), QStringLiteral("master"),
                    QString::fromLatin1(Login), QString::fromLatin1(Password))))
            throw std::runtime_error("cannot log in for the fetch-only row");
        auto fetch = [&] {
            serveraccess::PackedStringList names;
            const Clock::time_point start = Clock::now();
            serveraccess::listDatabases(open, [&](const QString& n) { names.append(n); });
            const double ms = msSince(start);
            if (names.size() != databases)
                throw std::runtime_error("fetch-only row: wrong number of names");
            return ms;
        };
        fetch();
        rows.push_back(compare(QStringLiteral("  fetch only, open connection"),
                               QStringLiteral("ms"), rounds, fetch,
                               [&] { return odbc.run(databases); }));
        if (databases == sizes.back()) {
            double shown = 0;
            rows.push_back(compare(
                QStringLiteral("peak memory after listing %1").arg(databases),
                QStringLiteral("MiB"), plan.rounds(3),
                [&] { return toolPeakMiB(server->tdsPort(), databases, &shown); },
                [] { return minimalPeakMiB(); }, [] { return textsPeakMiB(); }));
            notes << QStringLiteral(
                         "tool's peak memory with the window shown, before listing: %1 MiB; "
                         "memory floor: a bare Qt window, 2nd floor: the start-up rows' window "
                         "showing the tool's texts in its fonts")
                         .arg(shown, 0, 'f', 1);
        }
    }
    notes << QStringLiteral(
        "list rows: the window's drop-down, which logs in anew each time (the driver held to "
        "the pinned certificate; the first contact's question once, before the runs), against "
        "bsqldb (process, login, query) and, as 2nd floor, \"raw "
        "ODBC\": a login through the bare driver with encryption required, the same query and "
        "the logout, in this process (goal: 1.2 at most); \"fetch only\": the tool's listing on "
        "a connection already open against the same fetch through the bare API on one (floor "
        "column)");
}

void repairs(const Plan& plan, const QString& scratch, std::vector<Row>& rows, QStringList& notes) {
    const int wideTables = plan.wideTables();
    auto server = std::make_unique<testsupport::StandInProgram>(repairScenario(wideTables));
    WindowUnderTest window(server->tdsPort());
    RawClient raw(server->tdsPort(), scratch);
    window.listDatabases(6);
    const struct {
        const char* database;
        int tables;
        int rounds;
        int repeats; // extra runs in one raw client, so its start and login drop out
    } cases[] = {{"One", 1, plan.rounds(51), plan.smoke ? 1 : 20},
                 {"Wide", wideTables, plan.rounds(9), plan.smoke ? 1 : 2}};
    for (const auto& c : cases) {
        const QString db = QLatin1String(c.database);
        const QStringList once = repair::repairStatementTexts(db, ServerMajor);
        QStringList more;
        for (int i = 0; i <= c.repeats; ++i)
            more << once;
        const std::string single = raw.script(db + QStringLiteral("-1"), once);
        const std::string repeated = raw.script(db + QStringLiteral("-n"), more);
        rows.push_back(compare(
            QStringLiteral("repair run, %1 table(s)").arg(c.tables), QStringLiteral("ms"), c.rounds,
            [&] { return window.repair(db); },
            [&] { return (raw.run(repeated) - raw.run(single)) / c.repeats; }));
    }
    notes << QStringLiteral("repair floor: bsqldb's cost of one more run of the six statements on "
                            "its open connection (process start and login excluded, as for "
                            "BtnOkClick)");
}

void load(const Plan& plan, const QString& scratch, std::vector<Row>& rows, QStringList& notes) {
    const int clients = plan.loadClients();
    auto server = startStandIn(loadScenario(clients));
    RawClient raw(server->tdsPort(), scratch);
    std::vector<std::string> scripts;
    for (int i = 1; i <= clients; ++i)
        scripts.push_back(raw.script(loadDatabase(i),
                                     repair::repairStatementTexts(loadDatabase(i), ServerMajor)));
    auto checked = [&](const std::function<double()>& run) {
        const size_t from = server->logLines().size();
        const double ms = run();
        checkRepairLog(server->logLines(), from, clients);
        return ms;
    };
    Row row = compare(
        QStringLiteral("%1 concurrent logins + repairs, all done").arg(clients),
        QStringLiteral("ms"), plan.rounds(5),
        [&] { return checked([&] { return concurrentRepairs(server->tdsPort(), clients); }); },
        [&] {
            return checked([&] {
                const Clock::time_point start = Clock::now();
                std::vector<pid_t> pids;
                for (const std::string& s : scripts)
                    pids.push_back(raw.spawn(s));
                for (pid_t p : pids)
                    RawClient::wait(p);
                return msSince(start);
            });
        });
    rows.push_back(row);
    notes << QStringLiteral("load: %1 clients on %1 threads, each its own ODBC connection: %2 "
                            "repairs/s (%3 statements/s); %1 bsqldb processes: %4 repairs/s; every "
                            "run checked against the statement log")
                 .arg(clients)
                 .arg(clients * 1000.0 / row.tool, 0, 'f', 0)
                 .arg(6 * clients * 1000.0 / row.tool, 0, 'f', 0)
                 .arg(clients * 1000.0 / row.floor, 0, 'f', 0);
}

// A repair the server holds for 10 s: the window keeps its event loop going and uses no
// CPU while it waits; a cancel reaches the server at once.
void responsiveness(const Plan& plan, std::vector<Row>& rows, QStringList& notes) {
    const int holdMs = plan.holdMs();
    auto server = startStandIn(slowScenario(holdMs));
    WindowUnderTest window(server->tdsPort());
    window.listDatabases(6);
    std::vector<double> gaps, cpu;
    for (int round = 0; round < plan.rounds(3); ++round) {
        const WindowUnderTest::Watched w = window.watchRepair(QStringLiteral("Slow"));
        gaps.push_back(w.longestGapMs);
        cpu.push_back(w.cpuPercent);
    }
    const QString held = QString::number(holdMs / 1000);
    rows.push_back({QStringLiteral("longest gap of 16 ms ticks, %1 s repair").arg(held),
                    QStringLiteral("ms"), median(gaps), 50, int(gaps.size())});
    rows.push_back({QStringLiteral("CPU while the server works, %1 s repair").arg(held),
                    QStringLiteral("% core"), median(cpu), 1, int(cpu.size())});
    auto logHas = [&](const char* text) {
        const std::vector<std::string> lines = server->logLines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->find(text) != std::string::npos)
                return true;
            if (it->find("\"sql\":\"USE MASTER\"") != std::string::npos)
                return false; // older runs do not count
        }
        return false;
    };
    std::vector<double> cancels;
    for (int round = 0; round < plan.rounds(11); ++round) {
        cancels.push_back(window.cancelToServer(
            QStringLiteral("Stall"), [&] { return logHas("DBCC CHECKDB('Stall'"); },
            [&] { return logHas("ALTER DATABASE [Stall] SET MULTI_USER"); }));
    }
    rows.push_back({QStringLiteral("cancel answer to the server's next statement"),
                    QStringLiteral("ms"), median(cancels), 100, int(cancels.size())});
    notes << QStringLiteral("responsiveness: the floors are the goals (a 50 ms gap, 1 % of a core, "
                            "100 ms); the cancel figure runs from the answer 是 to the question "
                            "\"取消\" asks to the multi-user statement reaching the server, so "
                            "the attention itself came sooner");
}

// Each start-up row's median over its floor's, in ms: the goal is 50 at most.
QString overFloor(const Row& row) {
    return QStringLiteral("%1 %2 ms").arg(row.name).arg(row.tool - row.floor, 0, 'f', 1);
}

void startups(const Plan& plan, std::vector<Row>& rows, QStringList& notes) {
    auto server = startStandIn(listScenario(10), true);
    UdpPort silent;
    uint16_t refused = 0;
    {
        UdpPort closed;
        refused = closed.port();
    }
    const struct {
        const char* name;
        Discovery discovery;
        uint16_t port;
    } cases[] = {
        {"start-up to window, answering browser", Discovery::Responder, server->browserPort()},
        {"start-up to window, silent browser", Discovery::Silent, silent.port()},
        {"start-up to window, refused browser", Discovery::Refused, refused}};
    QStringList over;
    for (const auto& c : cases) {
        rows.push_back(compare(
            QLatin1String(c.name), QStringLiteral("ms"), plan.rounds(21),
            [&] { return toolStartupMs(c.discovery, c.port); }, [] { return textsStartupMs(); }));
        over << overFloor(rows.back());
    }
    rows.push_back(compare(
        QStringLiteral("start-up to window, silent, bare floor"), QStringLiteral("ms"),
        plan.rounds(11), [&] { return toolStartupMs(Discovery::Silent, silent.port()); },
        [] { return minimalStartupMs(); }));
    notes << QStringLiteral("start-up floor: a window of the same size showing the tool's texts "
                            "in its fonts (QLabels only), from process start to first paint; "
                            "\"bare floor\": an empty QWidget");
    notes << QStringLiteral("start-up over its floor (goal: 50 ms at most): ") + over.join(u"; ");
}

// F5 with three servers answering, in private network namespaces (root only). The smoke
// pass fails without them: a pass that skipped the row would hide that it no longer runs.
void networkSearch(const Plan& plan, std::vector<Row>& rows, QStringList& notes) {
    const int rounds = plan.rounds(11);
    const double wait =
        std::chrono::duration<double, std::milli>(serveraccess::ServerDiscovery::DefaultWait)
            .count();
    std::vector<double> samples;
    try {
        samples = networkSearchMs(rounds);
    } catch (const std::exception& e) {
        if (plan.smoke)
            throw std::runtime_error(std::string("network search (F5) cannot run: ") + e.what() +
                                     "; it needs root for its private network namespaces");
        notes << QStringLiteral("network search: not measured (%1; it needs root for its network "
                                "namespaces)")
                     .arg(QString::fromUtf8(e.what()));
        return;
    }
    rows.push_back({QStringLiteral("network search (F5), 3 servers answering"),
                    QStringLiteral("ms"), median(samples), wait, int(samples.size())});
    notes << QStringLiteral("network search floor: its bounded wait; over it: %1 ms (goal: 50 ms "
                            "at most)")
                 .arg(rows.back().tool - wait, 0, 'f', 1);
}

// The groups "--only" can pick, in the order they run.
const char* const Groups[] = {"lists", "repairs", "load", "responsiveness", "startup", "search"};

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.value(0) == u"--child")
        return runChild(argc, argv, args.mid(1));
    if (args.value(0) == u"--profile")
        return runProfileMode(argc, argv, args.mid(1));

    qputenv("QT_QPA_PLATFORM", "offscreen");
    VelkaroApplication app(argc, argv);
    QStringList groups;
    for (const char* g : Groups)
        groups << QLatin1String(g);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the tool's figures beside their floors."));
    parser.addHelpOption();
    const QCommandLineOption onlyOption(
        QStringLiteral("only"), QStringLiteral("Runs one group: %1.").arg(groups.join(u", ")),
        QStringLiteral("group"));
    parser.addOption(onlyOption);
    const QCommandLineOption smokeOption(
        QStringLiteral("smoke"),
        QStringLiteral("Runs each row once with small sizes: shows that every row still runs "
                       "(the figures mean nothing)."));
    parser.addOption(smokeOption);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "velkaro_bench: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "velkaro_bench: unexpected argument \"%s\"\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    // An unknown group is an error: running every group instead takes minutes and
    // hides the typo.
    const QString only = parser.value(onlyOption);
    if (parser.isSet(onlyOption) && !groups.contains(only)) {
        std::fprintf(stderr, "velkaro_bench: unknown group \"%s\"; the groups are %s\n",
                     qPrintable(only), qPrintable(groups.join(u", ")));
        return 2;
    }
    try {
        serveraccess::OdbcEnvironment odbc;
        QTemporaryDir scratch;
        // The repair history and the settings go to the scratch folder, not the user's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
        std::vector<Row> rows;
        QStringList notes;
        const Plan plan{parser.isSet(smokeOption)};
        std::fprintf(stderr, plan.smoke ? "velkaro_bench: smoke pass, each row once\n"
                                        : "velkaro_bench: measuring (a few minutes)\n");
        // "--only GROUP" runs one group, e.g. while checking a fix.
        auto wanted = [&](const char* group) {
            return only.isEmpty() || only == QLatin1String(group);
        };
        if (wanted("lists"))
            databaseLists(plan, scratch.path(), rows, notes);
        if (wanted("repairs"))
            repairs(plan, scratch.path(), rows, notes);
        if (wanted("load"))
            load(plan, scratch.path(), rows, notes);
        if (wanted("responsiveness"))
            responsiveness(plan, rows, notes);
        if (wanted("startup"))
            startups(plan, rows, notes);
        if (wanted("search"))
            networkSearch(plan, rows, notes);
        printTable(rows);
        std::printf("\nfloor: bsqldb from process start to exit unless noted; ratio = median / "
                    "floor median\n");
        for (const QString& n : notes)
            std::printf("%s\n", qPrintable(n));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkaro_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
