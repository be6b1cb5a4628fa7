#include "bench/ProfileLoop.h"

#include "app/VelkaroApplication.h"
#include "bench/Measure.h"
#include "bench/RawOdbcList.h"
#include "bench/Scenarios.h"
#include "bench/ToolRuns.h"
#include "serveraccess/Connection.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/OdbcEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sql.h>
#include <sqlext.h>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

int scenario(const QStringList& args) {
    const QString kind = args.value(0);
    const int n = args.value(1).toInt();
    std::string text;
    if (kind == u"list")
        text = listScenario(n);
    else if (kind == u"repair")
        text = repairScenario(n);
    else if (kind == u"load")
        text = loadScenario(n);
    else if (kind == u"slow")
        text = slowScenario(n);
    else
        throw std::runtime_error("scenario: list, repair, load or slow, and a number");
    std::printf("%s\n", text.c_str());
    return 0;
}

// A login through the bare driver with encryption required, as the raw floor makes it,
// and the logout.
void bareLogin(uint16_t port) {
    const std::u16string text = u"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" +
                                QString::number(port).toStdU16String() + u";DATABASE=master;UID=" +
                                QString::fromLatin1(Login).toStdU16String() + u";PWD=" +
                                QString::fromLatin1(Password).toStdU16String() +
                                u";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, serveraccess::OdbcEnvironment::handle(), &dbc);
    const SQLRETURN rc = SQLDriverConnectW(
        dbc, nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.data())),
        SQLSMALLINT(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc))
        SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (!SQL_SUCCEEDED(rc))
        throw std::runtime_error("bare login failed");
}

void toolLogin(uint16_t port) {
    serveraccess::Connection connection;
    if (!serveraccess::reopenConnection(
            connection, serveraccess::sqlAuthConnectionString(
                            QStringLiteral("127.0.0.1,%1").arg(port), QStringLiteral("master"),
                            QString::fromLatin1(Login), QString::fromLatin1(Password))))
        throw std::runtime_error("cannot log in");
}

// n threads at once, each running `login`; milliseconds until the last is done.
double allAtOnce(int n, const std::function<void()>& login) {
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&] {
            try {
                login();
            } catch (...) {
                ++failed;
            }
        });
    for (std::thread& t : threads)
        t.join();
    if (failed)
        throw std::runtime_error("a concurrent login failed");
    return msSince(start);
}

std::function<double()> work(const QString& kind, uint16_t port, int n) {
    if (kind == u"dropdown") {
        auto window = std::make_shared<WindowUnderTest>(port);
        return [window, n] { return window->listDatabases(n); };
    }
    if (kind == u"raw") {
        auto raw = std::make_shared<RawOdbcList>(port);
        return [raw, n] { return raw->loginAndRun(n); };
    }
    if (kind == u"open") {
        return [port] {
            const Clock::time_point start = Clock::now();
            toolLogin(port);
            return msSince(start);
        };
    }
    if (kind == u"repair" || kind == u"repair-wide") {
        auto window = std::make_shared<WindowUnderTest>(port);
        window->listDatabases(6);
        const QString database = kind == u"repair" ? QStringLiteral("One") : QStringLiteral("Wide");
        return [window, database] { return window->repair(database); };
    }
    if (kind == u"concurrent")
        return [port, n] { return concurrentRepairs(port, n); };
    if (kind == u"concurrent-open")
        return [port, n] { return allAtOnce(n, [port] { toolLogin(port); }); };
    if (kind == u"concurrent-raw")
        return [port, n] { return allAtOnce(n, [port] { bareLogin(port); }); };
    throw std::runtime_error("loop: dropdown, raw, open, repair, repair-wide, concurrent, "
                             "concurrent-open or concurrent-raw");
}

int loop(const QStringList& args) {
    const std::function<double()> once =
        work(args.value(0), quint16(args.value(1).toUInt()), args.value(3).toInt());
    std::vector<double> samples;
    for (int i = 0; i < args.value(2).toInt(); ++i) {
        samples.push_back(once());
        std::printf("%.3f\n", samples.back());
    }
    std::printf("median %.3f\n", median(samples));
    return 0;
}

void copyProcFile(const char* from, const QString& to) {
    QFile in(QString::fromLatin1(from));
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(in.readAll()) < 0)
        throw std::runtime_error("cannot copy " + std::string(from) + " to " + to.toStdString());
}

int smapsTool(const QStringList& args) {
    const QString dir = args.value(2);
    WindowUnderTest window(quint16(args.value(0).toUInt()));
    copyProcFile("/proc/self/smaps", dir + QStringLiteral("/shown.smaps"));
    window.listDatabases(args.value(1).toInt());
    QCoreApplication::processEvents();
    copyProcFile("/proc/self/smaps", dir + QStringLiteral("/listed.smaps"));
    copyProcFile("/proc/self/status", dir + QStringLiteral("/listed.status"));
    return 0;
}

int smapsBare(int argc, char** argv, const QStringList& args) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(376, 308);
    window.show();
    QCoreApplication::processEvents();
    copyProcFile("/proc/self/smaps", args.value(0) + QStringLiteral("/bare.smaps"));
    copyProcFile("/proc/self/status", args.value(0) + QStringLiteral("/bare.status"));
    return 0;
}

} // namespace

int runProfileMode(int argc, char** argv, const QStringList& args) {
    const QString mode = args.value(0);
    try {
        if (mode == u"scenario")
            return scenario(args.mid(1));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (mode == u"smaps-bare")
            return smapsBare(argc, argv, args.mid(1));
        VelkaroApplication app(argc, argv);
        serveraccess::OdbcEnvironment odbc;
        QTemporaryDir scratch;
        // The settings and the histories go to the scratch folder, not the user's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
        if (mode == u"loop")
            return loop(args.mid(1));
        if (mode == u"smaps-tool")
            return smapsTool(args.mid(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkaro_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "velkaro_bench --profile: scenario, loop, smaps-tool or smaps-bare\n");
    return 2;
}

} // namespace bench
