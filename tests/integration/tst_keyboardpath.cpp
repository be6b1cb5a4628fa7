// The operator's path through the real program with the keyboard alone: Xvfb, real key
// events through XTEST (xdotool, never aimed at a window: they go wherever the keyboard
// focus is), no widget calls. Once on a bare X server, where nobody but the program itself
// hands its windows the keyboard, and once under a window manager (openbox). Every wait is
// on a condition: a window shown or gone, the input focus, the stand-in's statement log.

#include "standin/StandIn.h"
#include "testsupport/ExpectedStatements.h"
#include "testsupport/ExternalTool.h"
#include "testsupport/VirtualDisplay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <set>

namespace {

// A step that failed ends the test there: the next would only wait for what cannot come.
#define STEP(call)                                                                                 \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

const QString Password = QStringLiteral("Kbd-Pw-2718");
// Generous: a loaded CI machine runs the driver's logins and Qt's painting slowly, and a
// program's first start in a fresh home builds its font cache.
constexpr int WaitMs = 180000;

const std::string Scenario = R"({
  "server": {"version": "16.0.1000.6"},
  "logins": [{"name": "sa", "password": "Kbd-Pw-2718"}],
  "databases": [
    {"name": "Sales", "dbid": 5, "tables": ["Orders", "Customers"]},
    {"name": "Ledger", "dbid": 6, "damage": "repairable", "tables": ["Entries"]},
    {"name": "Busy", "dbid": 7, "users": 1, "tables": ["Queue"]},
    {"name": "Archive", "dbid": 8,
     "tables": [{"name": "History", "damage": "unrepairable", "rows": 52011}, "Snapshots"]}
  ]
})";

// CHECKDB of Sales runs until it is cancelled.
const std::string HeldCheck = R"({
  "server": {"version": "16.0.1000.6"},
  "logins": [{"name": "sa", "password": "Kbd-Pw-2718"}],
  "databases": [{"name": "Sales", "dbid": 5, "check_ms": 3600000, "tables": ["Orders"]}]
})";

// "数据库名" lists master, tempdb, model and msdb first (by database id), master selected:
// the arrows down from it to each of ours.
int downsTo(const QString& database) {
    return database == QLatin1String("Sales")    ? 4
           : database == QLatin1String("Ledger") ? 5
           : database == QLatin1String("Busy")   ? 6
                                                 : 7;
}

struct Run {
    QStringList output;
    int exitCode = -1;
};

} // namespace

class TestKeyboardPath : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void operatorPath_data();
    void operatorPath();
    void nothingTakenFromAnotherProgram();
    void outcomeBoxIsWhole();
    void cancelByKeysWithoutWindowManager();

  private:
    Run x(const QString& program, const QStringList& args);
    QStringList xdo(const QStringList& args) { return x(QStringLiteral("xdotool"), args).output; }
    void key(const QString& keys);
    void type(const QString& text);
    bool waitFor(const std::function<bool()>& condition, int ms = WaitMs);
    QStringList visibleWindows();
    QString nameOf(const QString& window);
    QString focusedWindow();
    void startWindowManager();
    // Another program's window (a second instance, of its own settings), or the program's.
    std::unique_ptr<QProcess> startProgram(const QString& home);
    void startProgram();
    // The steps as the operator takes them, each waiting for what the program shows.
    void openList();
    void pick(const QString& database);
    void repair(const QString& database, const QString& lastStatement);
    void closeBox();
    // The program's window named `name` once it holds the keyboard (on two looks in a row).
    QString windowWithKeyboard(const QString& name);
    // Waits until the keyboard is back in the main window, where the next keys go.
    void keyboardBackInMain();
    void signIn();
    QStringList repairStatements();
    QRect geometryOf(const QString& window);
    // Pixels that differ between two shots of the screen, within `area`.
    static int changedPixels(const QImage& before, const QImage& after, const QRect& area);
    QImage screenShot();

    testsupport::VirtualDisplay display_;
    std::unique_ptr<QProcess> windowManager_, program_;
    std::unique_ptr<standin::StandIn> server_;
    std::unique_ptr<QTemporaryDir> home_;
    QString main_;
};

void TestKeyboardPath::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xprop", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("Xvfb, xdotool, openbox, xprop, xwininfo and import are needed "
                  "(scripts/install-deps.sh)");
    }
    QString why;
    QVERIFY2(display_.start(&why), qPrintable(why));
    QVERIFY2(waitFor([this] {
                 return x(QStringLiteral("xprop"), {QStringLiteral("-root")}).exitCode == 0;
             }),
             "Xvfb does not answer");
}

void TestKeyboardPath::cleanupTestCase() {
    display_.stop();
}

void TestKeyboardPath::init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    server_ = std::make_unique<standin::StandIn>(Scenario, standin::Options{});
    server_->start();
}

void TestKeyboardPath::cleanup() {
    for (auto* p : {&program_, &windowManager_}) {
        if (*p) {
            (*p)->terminate();
            if (!(*p)->waitForFinished(10000)) {
                (*p)->kill();
                (*p)->waitForFinished();
            }
            p->reset();
        }
    }
    server_.reset();
    home_.reset();
}

Run TestKeyboardPath::x(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.name());
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run run;
    if (!p.waitForFinished(WaitMs)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.output = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

void TestKeyboardPath::key(const QString& keys) {
    xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), keys});
}

void TestKeyboardPath::type(const QString& text) {
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

bool TestKeyboardPath::waitFor(const std::function<bool()>& condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

QStringList TestKeyboardPath::visibleWindows() {
    if (!program_)
        return {};
    return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(program_->processId())});
}

QString TestKeyboardPath::nameOf(const QString& window) {
    const QStringList out = xdo({QStringLiteral("getwindowname"), window});
    return out.isEmpty() ? QString() : out.first();
}

QString TestKeyboardPath::focusedWindow() {
    const QStringList out = xdo({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    return out.isEmpty() ? QString() : out.first();
}

void TestKeyboardPath::startWindowManager() {
    windowManager_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.name());
    env.insert(QStringLiteral("HOME"), home_->path()); // its stock configuration
    windowManager_->setProcessEnvironment(env);
    testsupport::endWithThisProcess(*windowManager_);
    // An earlier window manager killed before it could clean up leaves its announcement on
    // the root window; only the new one's counts.
    x(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"),
                                QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    windowManager_->start(QStringLiteral("openbox"), {});
    QVERIFY(windowManager_->waitForStarted());
    // Ready once it has announced itself on the root window.
    QVERIFY2(waitFor([this] {
                 const Run r =
                     x(QStringLiteral("xprop"),
                       {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                 return r.exitCode == 0 && r.output.join(u' ').contains(QLatin1String("window id"));
             }),
             "openbox did not start");
}

std::unique_ptr<QProcess> TestKeyboardPath::startProgram(const QString& home) {
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    testsupport::endWithThisProcess(*program);
    program->start(qEnvironmentVariable("VELKARO_BINARY_DIR") + QStringLiteral("/velkaro"), {});
    return program;
}

void TestKeyboardPath::startProgram() {
    program_ = startProgram(home_->path());
    QVERIFY(program_->waitForStarted());
    QStringList shown;
    QVERIFY2(waitFor([&] {
                 shown = visibleWindows();
                 if (shown.size() != 1)
                     return false;
                 main_ = shown.first();
                 return true;
             }),
             qPrintable(QStringLiteral("the window did not show; shown: %1, the program %2")
                            .arg(shown.join(u' '), program_->state() == QProcess::Running
                                                       ? QStringLiteral("runs")
                                                       : QStringLiteral("ended"))));
    // Keys sent before the window holds the keyboard go nowhere; a loaded machine (and a
    // window manager) hands it over a while after the window shows.
    QVERIFY2(waitFor([this] { return focusedWindow() == main_; }),
             "the window did not take the keyboard");
}

void TestKeyboardPath::keyboardBackInMain() {
    QVERIFY2(waitFor([this] { return focusedWindow() == main_; }),
             "the keyboard did not come back to the window");
}

// "服务器名" holds the keyboard: the stand-in's address, the password, on to "数据库名".
void TestKeyboardPath::signIn() {
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("127.0.0.1,%1").arg(server_->tdsPort()));
    key(QStringLiteral("Tab")); // "用户名" is disabled ("sa"): on to "密码"
    type(Password);
    key(QStringLiteral("Tab"));
}

// Alt+Down in "数据库名": the program logs in and lists, then the list drops down (a window
// of its own that is neither the main window nor a dialog).
void TestKeyboardPath::openList() {
    key(QStringLiteral("alt+Down"));
    QVERIFY2(waitFor([this] {
                 const QStringList shown = visibleWindows();
                 return shown.size() == 2 && shown.contains(main_) &&
                        nameOf(shown.at(shown.indexOf(main_) == 0 ? 1 : 0)) !=
                            QStringLiteral("提示");
             }),
             "the database list did not drop down");
}

void TestKeyboardPath::pick(const QString& database) {
    for (int i = 0; i < downsTo(database); ++i)
        key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    // The list gone before the next key, which would otherwise reach the closing list.
    QVERIFY2(waitFor([this] { return visibleWindows() == QStringList{main_}; }),
             "the database list stayed open");
}

void TestKeyboardPath::repair(const QString& database, const QString& lastStatement) {
    key(QStringLiteral("alt+o"));
    QVERIFY2(waitFor([&] { return repairStatements().contains(lastStatement); }),
             qPrintable(QStringLiteral("the repair of %1 did not end").arg(database)));
    closeBox();
}

QString TestKeyboardPath::windowWithKeyboard(const QString& name) {
    QString window;
    const bool held = waitFor([&] {
        const QStringList shown = visibleWindows();
        const QString focused = focusedWindow();
        // The same window holding the keyboard on two looks: a "提示" progress dialog on
        // its way out is never taken for a box.
        const bool holds = shown.contains(focused) && focused != main_ && nameOf(focused) == name;
        const bool again = holds && focused == window;
        window = holds ? focused : QString();
        return again;
    });
    return held ? window : QString();
}

// The outcome's box ("提示"), which must hold the keyboard: Enter closes it, and the
// keyboard goes back to the window.
void TestKeyboardPath::closeBox() {
    const QString box = windowWithKeyboard(QStringLiteral("提示"));
    QVERIFY2(!box.isEmpty(), "no message box took the keyboard");
    key(QStringLiteral("Return"));
    QVERIFY2(waitFor([&] { return !visibleWindows().contains(box); }), "the box stayed");
    keyboardBackInMain();
}

// The window's own area on the screen, without a window manager's frame.
QRect TestKeyboardPath::geometryOf(const QString& window) {
    QRect r;
    for (const QString& line :
         x(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).output) {
        const QString value = line.section(u':', 1).trimmed();
        if (line.contains(u"Absolute upper-left X:"))
            r.moveLeft(value.toInt());
        else if (line.contains(u"Absolute upper-left Y:"))
            r.moveTop(value.toInt());
        else if (line.trimmed().startsWith(u"Width:"))
            r.setWidth(value.toInt());
        else if (line.trimmed().startsWith(u"Height:"))
            r.setHeight(value.toInt());
    }
    return r;
}

QImage TestKeyboardPath::screenShot() {
    QProcess p;
    p.setProcessEnvironment(display_.environment());
    p.start(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!p.waitForFinished(WaitMs))
        return {};
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

int TestKeyboardPath::changedPixels(const QImage& before, const QImage& after, const QRect& area) {
    const QRect inside = area & before.rect() & after.rect();
    int changed = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    return changed;
}

// What the window's own connections sent (the progress reader and the question of who
// else is in a database use others), the listing queries left out.
QStringList TestKeyboardPath::repairStatements() {
    const std::vector<standin::LogEntry> log = server_->logEntries();
    std::set<int> window;
    for (const standin::LogEntry& e : log) {
        if (e.sql == "Select * From sysdatabases order by [DbId]")
            window.insert(e.conn);
    }
    QStringList sent;
    for (const standin::LogEntry& e : log) {
        if (e.kind == standin::LogEntry::Kind::Batch && window.count(e.conn) &&
            e.sql != "Select * From sysdatabases order by [DbId]")
            sent << QString::fromStdString(e.sql);
    }
    return sent;
}

void TestKeyboardPath::operatorPath_data() {
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<bool>("detours");
    QTest::newRow("no window manager") << false << false;
    QTest::newRow("no window manager, a failed login and a refused repair") << false << true;
    QTest::newRow("openbox") << true << false;
    QTest::newRow("openbox, a failed login and a refused repair") << true << true;
}

void TestKeyboardPath::operatorPath() {
    QFETCH(bool, windowManager);
    QFETCH(bool, detours);
    if (windowManager)
        STEP(startWindowManager());
    STEP(startProgram());

    const QStringList sales = testsupport::expectedRepair(QStringLiteral("Sales"), 16);
    const QStringList ledger = testsupport::expectedRepair(QStringLiteral("Ledger"), 16);
    const QStringList busy = testsupport::expectedRepair(QStringLiteral("Busy"), 16);
    QStringList expected;

    // Nothing clicked: the keyboard is in "服务器名" from the start.
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("127.0.0.1,%1").arg(server_->tdsPort()));
    key(QStringLiteral("Tab")); // "用户名" is disabled ("sa"): on to "密码"
    if (detours) {
        type(QStringLiteral("wrong"));
        key(QStringLiteral("Tab"));
        key(QStringLiteral("alt+Down"));
        QVERIFY2(waitFor([this] {
                     for (const standin::LogEntry& e : server_->logEntries())
                         if (e.kind == standin::LogEntry::Kind::Login && !e.ok)
                             return true;
                     return false;
                 }),
                 "no failed login");
        STEP(closeBox()); // "数据库连接失败!"
        key(QStringLiteral("shift+Tab"));
        key(QStringLiteral("ctrl+a"));
    }
    type(Password);
    key(QStringLiteral("Tab"));
    if (detours) {
        // Another user is in it: the single-user switch is refused, and the run fails
        // there; nothing was switched, so nothing is switched back.
        STEP(openList());
        STEP(pick(QStringLiteral("Busy")));
        STEP(repair(QStringLiteral("Busy"), busy.at(1)));
        expected << busy.mid(0, 2);
    }
    STEP(openList());
    STEP(pick(QStringLiteral("Sales")));
    STEP(repair(QStringLiteral("Sales"), sales.last()));
    expected << sales;
    STEP(openList());
    STEP(pick(QStringLiteral("Ledger")));
    STEP(repair(QStringLiteral("Ledger"), ledger.last()));
    expected << ledger;

    QCOMPARE(repairStatements().join(u'\n'), expected.join(u'\n'));
    QCOMPARE(server_->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    QCOMPARE(server_->userAccess("Ledger"), std::optional<std::string>("MULTI_USER"));
    // Still at the keyboard's command: Alt+E ("退出(E)") ends it.
    key(QStringLiteral("alt+e"));
    QVERIFY(program_->waitForFinished(WaitMs));
    QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->exitCode(), 0);
}

// Under a window manager the operator opens the list, then goes to another program while
// the server is slow to list: when the list comes, the window takes neither the keyboard
// nor, with its drop-down, the other program's input.
void TestKeyboardPath::nothingTakenFromAnotherProgram() {
    server_ = std::make_unique<standin::StandIn>(
        R"({"logins": [{"name": "sa", "password": "Kbd-Pw-2718"}],
            "databases": [{"name": "Sales", "dbid": 5, "tables": ["Orders"]}],
            "faults": [{"match": "sysdatabases", "delay_ms": 4000}]})",
        standin::Options{});
    server_->start();
    STEP(startWindowManager());
    STEP(startProgram());
    QTemporaryDir otherHome;
    QVERIFY(otherHome.isValid());
    std::unique_ptr<QProcess> other = startProgram(otherHome.path());
    QVERIFY(other->waitForStarted());
    const auto shownOf = [this](QProcess& p) {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(p.processId())});
    };
    QString away;
    QVERIFY(waitFor([&] {
        const QStringList shown = shownOf(*other);
        away = shown.isEmpty() ? QString() : shown.first();
        return !away.isEmpty();
    }));
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), main_});
    QVERIFY(waitFor([&] { return focusedWindow() == main_; }));
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("127.0.0.1,%1").arg(server_->tdsPort()));
    key(QStringLiteral("Tab"));
    type(Password);
    key(QStringLiteral("Tab"));
    key(QStringLiteral("alt+Down"));
    const auto listAsked = [this] {
        for (const standin::LogEntry& e : server_->logEntries())
            if (e.sql == "Select * From sysdatabases order by [DbId]")
                return true;
        return false;
    };
    QVERIFY2(waitFor(listAsked), "the list was not asked for");
    // The server sits on the list: the program's "提示" dialog is up, then the operator
    // goes to the other program.
    const auto dialogUp = [&] {
        for (const QString& w : visibleWindows())
            if (w != main_ && nameOf(w) == QStringLiteral("提示"))
                return true;
        return false;
    };
    QVERIFY2(waitFor(dialogUp), "no progress dialog");
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), away});
    QVERIFY(waitFor([&] { return focusedWindow() == away; }));
    QVERIFY2(waitFor([&] { return !dialogUp(); }), "the list did not come");
    // Nothing may happen now; a while to see that nothing does.
    QVERIFY(!waitFor(
        [&] { return focusedWindow() != away || visibleWindows() != QStringList{main_}; }, 3000));
    other->terminate();
    QVERIFY(other->waitForFinished(WaitMs));
}

// Under a window manager, the outcome of a repair that failed with many lines of details
// (damage REPAIR_REBUILD cannot mend): the window manager can resize the box, and with the
// keyboard alone the details open, take the keyboard and show their last line on screen.
void TestKeyboardPath::outcomeBoxIsWhole() {
    STEP(startWindowManager());
    STEP(startProgram());
    STEP(signIn());
    // The first repair's details end with the certificate recorded at first use.
    STEP(openList());
    STEP(pick(QStringLiteral("Sales")));
    STEP(repair(QStringLiteral("Sales"),
                testsupport::expectedRepair(QStringLiteral("Sales"), 16).last()));
    STEP(openList());
    STEP(pick(QStringLiteral("Archive")));
    const QStringList archive = testsupport::expectedRepair(QStringLiteral("Archive"), 16);
    key(QStringLiteral("alt+o"));
    QVERIFY2(waitFor([&] { return repairStatements().contains(archive.last()); }),
             "the repair of Archive did not end");
    const QString box = windowWithKeyboard(QStringLiteral("提示"));
    QVERIFY2(!box.isEmpty(), "no outcome box took the keyboard");

    // From OK, Tab reaches "显示详情..." (the only other button); Space opens the details.
    const QRect closed = geometryOf(box);
    key(QStringLiteral("Tab"));
    key(QStringLiteral("space"));
    QVERIFY2(waitFor([&] { return geometryOf(box).height() > closed.height(); }),
             "the details did not open");

    // The window manager is allowed to resize it: no maximum size, or one above the minimum.
    const QString hints =
        x(QStringLiteral("xprop"), {QStringLiteral("-id"), box, QStringLiteral("WM_NORMAL_HINTS")})
            .output.join(u'\n');
    static const QRegularExpression minimum(QStringLiteral("minimum size: (\\d+) by (\\d+)")),
        maximum(QStringLiteral("maximum size: (\\d+) by (\\d+)"));
    const QRegularExpressionMatch least = minimum.match(hints), most = maximum.match(hints);
    QVERIFY2(least.hasMatch(), qPrintable(hints));
    if (most.hasMatch())
        QVERIFY2(most.captured(1).toInt() > least.captured(1).toInt() &&
                     most.captured(2).toInt() > least.captured(2).toInt(),
                 qPrintable(hints));
    const QRect screen(0, 0, 1024, 768); // VirtualDisplay's screen
    QRect opened;
    QVERIFY2(waitFor([&] { return screen.contains(opened = geometryOf(box)); }),
             qPrintable(QStringLiteral("the box runs past the screen: %1,%2 %3x%4")
                            .arg(opened.x())
                            .arg(opened.y())
                            .arg(opened.width())
                            .arg(opened.height())));
    // Smaller by the window manager's hand: the last line must then be scrolled to.
    const QSize asked(std::max(least.captured(1).toInt(), opened.width() - 30),
                      std::max(least.captured(2).toInt(), opened.height() - 120));
    QVERIFY(asked != opened.size());
    xdo({QStringLiteral("windowsize"), box, QString::number(asked.width()),
         QString::number(asked.height())});
    QVERIFY2(waitFor([&] { return geometryOf(box).size() == asked; }),
             "the window manager could not resize the box");

    // Tab from "显示详情..." to the details; Ctrl+End to their end; Shift+Home selects the
    // last line, which must then change pixels inside the box, on screen.
    key(QStringLiteral("Tab"));
    key(QStringLiteral("ctrl+End"));
    QImage before;
    QVERIFY(waitFor([&] { return !(before = screenShot()).isNull(); }));
    key(QStringLiteral("shift+Home"));
    const QRect shown = geometryOf(box) & screen;
    QImage after;
    QVERIFY2(waitFor([&] {
                 after = screenShot();
                 return !after.isNull() && changedPixels(before, after, shown) > 1000;
             }),
             "selecting the last line changed nothing on screen: it lies out of sight");

    key(QStringLiteral("Escape"));
    QVERIFY2(waitFor([&] { return !visibleWindows().contains(box); }), "the box stayed");
    STEP(keyboardBackInMain());
    QCOMPARE(server_->userAccess("Archive"), std::optional<std::string>("MULTI_USER"));
    key(QStringLiteral("alt+e"));
    QVERIFY(program_->waitForFinished(WaitMs));
}

// With no window manager, the progress view takes the keyboard itself: Esc asks, "否" gives
// the keyboard back to the view, and after Esc again "是" cancels the held CHECKDB; the
// database goes back to multi-user mode.
void TestKeyboardPath::cancelByKeysWithoutWindowManager() {
    server_ = std::make_unique<standin::StandIn>(HeldCheck, standin::Options{});
    server_->start();
    STEP(startProgram());
    STEP(signIn());
    STEP(openList());
    STEP(pick(QStringLiteral("Sales")));
    const QStringList sales = testsupport::expectedRepair(QStringLiteral("Sales"), 16);
    key(QStringLiteral("alt+o"));
    QVERIFY2(waitFor([&] { return repairStatements() == sales.mid(0, 3); }),
             "CHECKDB was not sent");
    const QString title =
        QStringLiteral("正在修复数据库 Sales (服务器 127.0.0.1,%1)").arg(server_->tdsPort());
    const QString view = windowWithKeyboard(title);
    QVERIFY2(!view.isEmpty(), "the progress view did not take the keyboard");
    // Over the window, not at a corner of the screen.
    const QPoint middle = geometryOf(main_).center();
    QVERIFY2(geometryOf(view).contains(middle), "the progress view is not over the window");

    key(QStringLiteral("Escape"));
    QVERIFY2(!windowWithKeyboard(QStringLiteral("提示")).isEmpty(), "Esc did not ask");
    key(QStringLiteral("alt+n"));
    QVERIFY2(windowWithKeyboard(title) == view, "the keyboard did not come back to the view");
    QCOMPARE(repairStatements(), sales.mid(0, 3));

    key(QStringLiteral("Escape"));
    QVERIFY2(!windowWithKeyboard(QStringLiteral("提示")).isEmpty(), "Esc did not ask again");
    key(QStringLiteral("alt+y"));
    QVERIFY2(waitFor([&] { return repairStatements().contains(sales.last()); }),
             "the database was not returned to multi-user mode");
    QCOMPARE(repairStatements(), sales.mid(0, 3) << sales.last());
    QCOMPARE(server_->userAccess("Sales"), std::optional<std::string>("MULTI_USER"));
    STEP(closeBox()); // "数据库修复已取消!"
    key(QStringLiteral("alt+e"));
    QVERIFY(program_->waitForFinished(WaitMs));
    QCOMPARE(program_->exitCode(), 0);
}

QTEST_MAIN(TestKeyboardPath)
#include "tst_keyboardpath.moc"
