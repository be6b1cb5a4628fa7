#include "bench/ChildModes.h"

#include "app/ProgramIcon.h"
#include "app/VelkaroApplication.h"
#include "bench/Measure.h"
#include "bench/Scenarios.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/RememberedServers.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/RecordingServices.h"
#include "testsupport/WindowFixture.h"
#include "window/DropDownComboBox.h"
#include "window/ServerComboBox.h"
#include "window/Texts.h"
#include "window/UntMain.h"
#include "window/WindowFont.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

// Quits the loop on the watched widget's first paint: the window is on screen.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(QEventLoop& loop) : loop_(loop) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            loop_.quit();
        return QObject::eventFilter(watched, event);
    }

  private:
    QEventLoop& loop_;
};

void showAndWaitForPaint(QWidget& window) {
    QEventLoop loop;
    FirstPaint watch(loop);
    window.installEventFilter(&watch);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    window.removeEventFilter(&watch);
}

double peakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

double sinceSpawn(const QString& spawnNs) {
    const Clock::time_point spawned{Clock::duration(spawnNs.toLongLong())};
    return msSince(spawned);
}

// The program's start-up up to the shown window, with answered message boxes and
// an empty settings file of its own.
int toolStartup(int argc, char** argv, const QString& spawnNs, Discovery discovery, uint16_t port) {
    VelkaroApplication app(argc, argv);
    app.setWindowIcon(programIcon());
    std::optional<serveraccess::OdbcEnvironment> odbc;
    odbc.emplace();
    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    app.setMessageBoxes(&boxes);
    QTemporaryDir settings;
    serveraccess::RememberedServers remembered(settings.filePath(QStringLiteral("velkaro.conf")));
    window::FrmMainServices services{&boxes, &opener, serveraccess::localBrowser(port)};
    services.rememberedServers = &remembered;
    window::TFrmMain window(std::move(services));
    showAndWaitForPaint(window);
    const double ms = sinceSpawn(spawnNs);
    // A silent browser holds discovery for its whole wait; the window is there before that.
    const bool waited = discovery == Discovery::Silent && !window.discovery()->isRunning();
    if (discovery != Discovery::Silent)
        testsupport::waitForDiscovery(window);
    const bool listed = window.CmbServer->count() == 1;
    if (waited || listed != (discovery == Discovery::Responder) || !boxes.shown.isEmpty()) {
        std::fprintf(stderr, "start-up: unexpected server list or message\n");
        return 1;
    }
    std::printf("%.3f\n", ms);
    app.setMessageBoxes(nullptr);
    return 0;
}

// The floor of the start-up rows (and the second floor of the memory row): a window
// showing the tool's texts in the tool's fonts, and nothing else.
void fillWithTexts(QWidget& window) {
    window.setFixedSize(376, 308);
    window.setFont(window::windowFont(QStringLiteral("MS Sans Serif"), 12));
    auto* banner = new QLabel(window::texts::Banner, &window);
    banner->setFont(window::windowFont(QStringLiteral("黑体"), 24, true));
    banner->setGeometry(8, 3, 357, 24);
    const QString lines[] = {window::texts::Maker,
                             window::texts::DownloadUrl,
                             window::texts::Warning,
                             window::texts::DownloadInvitation,
                             QStringLiteral("数据库连接设置"),
                             QStringLiteral("服务器名:"),
                             QStringLiteral("身份验证模式"),
                             QStringLiteral("SQL SERVER身份验证"),
                             QStringLiteral("Windows 身份验证"),
                             QStringLiteral("用户名:"),
                             QStringLiteral("sa"),
                             QStringLiteral("密码:"),
                             QStringLiteral("数据库名:"),
                             QStringLiteral("修复(&O)"),
                             QStringLiteral("退出(&E)")};
    int top = 33;
    for (const QString& line : lines) {
        (new QLabel(line, &window))->setGeometry(10, top, 356, 14);
        top += 16;
    }
}

int textsStartup(int argc, char** argv, const QString& spawnNs) {
    QApplication app(argc, argv);
    QWidget window;
    fillWithTexts(window);
    showAndWaitForPaint(window);
    std::printf("%.3f\n", sinceSpawn(spawnNs));
    return 0;
}

// Network searches with three servers answering, inside private network namespaces:
// milliseconds from the operator's F5 to the end of the search, one per round.
int networkSearch(int argc, char** argv, int rounds) {
    const QString problem = testsupport::enterPrivateNetwork(); // before Qt starts any thread
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 3;
    }
    VelkaroApplication app(argc, argv);
    serveraccess::OdbcEnvironment odbc;
    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    app.setMessageBoxes(&boxes);
    testsupport::ServerNamespaces network(3);
    for (int i = 1; i <= 3; ++i)
        network.startStandIn(i, network.address(i), QStringLiteral("SRV%1").arg(i));
    window::TFrmMain window(window::FrmMainServices{&boxes, &opener});
    showAndWaitForPaint(window);
    testsupport::waitForDiscovery(window);
    for (int round = 0; round < rounds; ++round) {
        QEventLoop loop;
        QObject::connect(window.discovery(), &serveraccess::ServerDiscovery::finished, &loop,
                         &QEventLoop::quit);
        const Clock::time_point start = Clock::now();
        window.ActSearch->trigger();
        loop.exec();
        const double ms = msSince(start);
        if (window.CmbServer->count() != 3 || !boxes.shown.isEmpty()) {
            std::fprintf(stderr, "network search: listed %d servers\n",
                         int(window.CmbServer->count()));
            return 1;
        }
        std::printf("%.3f ", ms);
    }
    std::printf("\n");
    app.setMessageBoxes(nullptr);
    return 0;
}

int minimalStartup(int argc, char** argv, const QString& spawnNs) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(376, 308);
    showAndWaitForPaint(window);
    std::printf("%.3f\n", sinceSpawn(spawnNs));
    return 0;
}

int toolMemory(int argc, char** argv, uint16_t port, int databases) {
    VelkaroApplication app(argc, argv);
    serveraccess::OdbcEnvironment odbc;
    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    app.setMessageBoxes(&boxes);
    window::TFrmMain window(window::FrmMainServices{&boxes, &opener, {}});
    showAndWaitForPaint(window);
    const double shown = peakMiB();
    window.CmbServer->setEditText(QStringLiteral("127.0.0.1,%1").arg(port));
    window.EdtPwd->setText(QString::fromLatin1(Password));
    window.CmbDbDropDown();
    QCoreApplication::processEvents();
    if (window.CmbDb->count() != databases || !boxes.shown.isEmpty()) {
        std::fprintf(stderr, "memory: listed %d databases\n", int(window.CmbDb->count()));
        return 1;
    }
    std::printf("%.3f %.3f\n", peakMiB(), shown);
    app.setMessageBoxes(nullptr);
    return 0;
}

int minimalMemory(int argc, char** argv, bool texts) {
    QApplication app(argc, argv);
    QWidget window;
    if (texts)
        fillWithTexts(window);
    else
        window.resize(376, 308);
    showAndWaitForPaint(window);
    std::printf("%.3f\n", peakMiB());
    return 0;
}

QStringList runSelf(const QStringList& args) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{QStringLiteral("--child")} + args);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        throw std::runtime_error("child " + args.join(u' ').toStdString() + " failed");
    return QString::fromLatin1(child.readAllStandardOutput())
        .simplified()
        .split(u' ', Qt::SkipEmptyParts);
}

QString nowNs() {
    return QString::number(Clock::now().time_since_epoch().count());
}

const char* const discoveryNames[] = {"responder", "silent", "refused"};

} // namespace

int runChild(int argc, char** argv, const QStringList& args) {
    const QString mode = args.value(0);
    if (mode == u"startup-tool") {
        const QString kind = args.value(2);
        Discovery d = Discovery::Responder;
        for (int i = 0; i < 3; ++i)
            if (kind == QLatin1String(discoveryNames[i]))
                d = Discovery(i);
        return toolStartup(argc, argv, args.value(1), d, quint16(args.value(3).toUInt()));
    }
    if (mode == u"startup-minimal")
        return minimalStartup(argc, argv, args.value(1));
    if (mode == u"startup-texts")
        return textsStartup(argc, argv, args.value(1));
    if (mode == u"network-search")
        return networkSearch(argc, argv, args.value(1).toInt());
    if (mode == u"memory-tool")
        return toolMemory(argc, argv, quint16(args.value(1).toUInt()), args.value(2).toInt());
    if (mode == u"memory-minimal")
        return minimalMemory(argc, argv, false);
    if (mode == u"memory-texts")
        return minimalMemory(argc, argv, true);
    std::fprintf(stderr, "unknown child mode %s\n", qPrintable(mode));
    return 2;
}

double toolStartupMs(Discovery discovery, uint16_t udpPort) {
    const QString kind = QLatin1String(discoveryNames[int(discovery)]);
    return runSelf({QStringLiteral("startup-tool"), nowNs(), kind, QString::number(udpPort)})
        .value(0)
        .toDouble();
}

double minimalStartupMs() {
    return runSelf({QStringLiteral("startup-minimal"), nowNs()}).value(0).toDouble();
}

double textsStartupMs() {
    return runSelf({QStringLiteral("startup-texts"), nowNs()}).value(0).toDouble();
}

std::vector<double> networkSearchMs(int rounds) {
    std::vector<double> samples;
    for (const QString& s : runSelf({QStringLiteral("network-search"), QString::number(rounds)}))
        samples.push_back(s.toDouble());
    return samples;
}

double toolPeakMiB(uint16_t tdsPort, int databases, double* shownMiB) {
    const QStringList out = runSelf(
        {QStringLiteral("memory-tool"), QString::number(tdsPort), QString::number(databases)});
    if (shownMiB)
        *shownMiB = out.value(1).toDouble();
    return out.value(0).toDouble();
}

double minimalPeakMiB() {
    return runSelf({QStringLiteral("memory-minimal")}).value(0).toDouble();
}

double textsPeakMiB() {
    return runSelf({QStringLiteral("memory-texts")}).value(0).toDouble();
}

} // namespace bench
