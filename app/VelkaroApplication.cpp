#include "app/VelkaroApplication.h"

#include "app/TerminationSignals.h"
#include "operations/ToolProcess.h"
#include "serveraccess/RememberedServers.h"
#include "window/MessageBoxes.h"
#include "window/OwnerReactivation.h"
#include "window/Texts.h"
#include "window/UnfinishedRunsCheck.h"
#include "window/UntMain.h"
#include "window/UrlOpener.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

VelkaroApplication::VelkaroApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name, not the display name: Qt would append a display name to every caption.
    setApplicationName(window::texts::ApplicationTitle);
    // Every text of the program is Simplified Chinese, whatever the locale; Qt's own
    // (OK, Yes, No, Show Details...) come from Qt's translations (qt6-translations-l10n).
    qtTexts_ = new QTranslator(this);
    const bool translated =
        qtTexts_->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (translated)
        installTranslator(qtTexts_);
    // Dates and numbers that Qt's own widgets and dialogs write, in Chinese too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void VelkaroApplication::prepareProcess() {
    operations::ToolProcess::prepare();
}

namespace {

// Shut-down waits on the network for this long at most.
constexpr std::chrono::milliseconds ShutdownBound{2000};

// Whatever else holds up the shut-down past its bound (a driver that waits on the network
// while a connection closes) ends with the process.
class ShutdownWatchdog {
  public:
    ShutdownWatchdog(std::chrono::steady_clock::time_point deadline, int code) {
        thread_ = std::thread([this, deadline, code] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_until(lock, deadline, [this] { return disarmed_; }))
                operations::ToolProcess::exitNow(code);
        });
    }
    ~ShutdownWatchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Closes every message box as it shows.
class MessageBoxDismisser : public QObject {
  public:
    ~MessageBoxDismisser() override { qApp->removeEventFilter(this); }
    void start() {
        if (!started_)
            qApp->installEventFilter(this);
        started_ = true;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    bool started_ = false;
};

} // namespace

int VelkaroApplication::run() {
    // The ODBC environment outlives the window and its connection; when it cannot
    // be made, creating the connection reports that in the window.
    auto process = std::make_unique<operations::ToolProcess>();

    window::QtMessageBoxes messageBoxes;
    window::DesktopUrlOpener urlOpener;
    serveraccess::RememberedServers remembered;
    setMessageBoxes(&messageBoxes);
    TerminationSignals termination;
    int result = 0;
    std::optional<ShutdownWatchdog> watchdog;
    std::chrono::steady_clock::time_point deadline;
    {
        window::FrmMainServices services{&messageBoxes, &urlOpener};
        services.rememberedServers = &remembered;
        services.trust = process->trust();
        window::TFrmMain FrmMain(std::move(services));
        // As the window's own close, without its question: a box waiting for an answer
        // goes first, and any box shown from then on (a repair's outcome) is closed at
        // once, since nobody may be there to answer it; a repair is recorded in the history.
        MessageBoxDismisser dismisser;
        connect(&termination, &TerminationSignals::received, &FrmMain, [&FrmMain, &dismisser] {
            dismisser.start();
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                    box->reject();
            }
            FrmMain.closeWithoutAsking();
        });
        window::OwnerReactivation ownerReactivation;
        FrmMain.show();
        // Without a window manager nobody hands the new window the keyboard: typed text
        // reached nothing until it was clicked. Qt asks once the window is mapped (through
        // the window manager when there is one, which may decline).
        FrmMain.activateWindow();
        // Runs that may have left a database single-user: told once the window shows.
        window::UnfinishedRunsCheck unfinished(&FrmMain, &messageBoxes, process->trust());
        QTimer::singleShot(0, &unfinished, &window::UnfinishedRunsCheck::start);
        result = exec();
        deadline = std::chrono::steady_clock::now() + ShutdownBound;
        watchdog.emplace(deadline, result);
    }
    // Logins the operator gave up on may still be inside the driver; the ODBC environment
    // must outlive them, and the program does not wait for them long.
    const bool settled = operations::ToolProcess::settle(QDeadlineTimer(deadline));
    if (!settled)
        operations::ToolProcess::exitNow(result);
    watchdog.reset();
    setMessageBoxes(nullptr);
    process.reset();
    return result;
}

bool VelkaroApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (messageBoxes_)
            messageBoxes_->showUncaught(e);
    }
    return false;
}
