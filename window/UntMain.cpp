#include "window/UntMain.h"

#include "operations/AcceptCertificateTask.h"
#include "operations/ConnectTask.h"
#include "operations/RepairHistory.h"
#include "operations/RepairJob.h"
#include "operations/SpareConnection.h"
#include "repair/RepairRun.h"
#include "serveraccess/Connection.h"
#include "serveraccess/RememberedServers.h"
#include "window/DropDownComboBox.h"
#include "window/HistoryDialog.h"
#include "window/LinkLabel.h"
#include "window/MessageBoxes.h"
#include "window/ProgressDialog.h"
#include "window/ReportDetails.h"
#include "window/ServerComboBox.h"
#include "window/Texts.h"
#include "window/TrustDetails.h"
#include "window/UrlOpener.h"
#include "window/VisibleName.h"
#include "window/WindowFont.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <exception>

namespace window {

namespace {

const QColor BannerGreen(0, 77, 0);
const QColor InvitationPurple(128, 0, 64);

template <typename T>
T* place(T* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
              int height) {
    auto* l = place(new QLabel(text, parent), name, left, top, width, height);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// The banner's rows are 12 pixels high: the largest size up to 12 pixels at which the
// text fits its row whole, descenders included (the CJK faces need more room than
// their nominal size).
void fitToRow(QLabel* label) {
    QFont font = label->font();
    for (int pixels = 12; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics metrics(font);
        if (metrics.height() <= label->height() &&
            metrics.horizontalAdvance(label->text()) <= label->width())
            break;
    }
    label->setFont(font);
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

TFrmMain::TFrmMain(FrmMainServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      services_(std::move(services)), discovery_(new serveraccess::ServerDiscovery(this)) {
    setObjectName(QStringLiteral("FrmMain"));
    buildLayout();
    wireEvents();
    // FormCreate's own failure goes to the error display; the window opens all the same.
    guarded([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    discovery_->stop();
    if (searching_)
        QApplication::restoreOverrideCursor();
    FormDestroy();
}

void TFrmMain::buildLayout() {
    setWindowTitle(texts::WindowCaption);
    setFixedSize(376, 308);
    setFont(windowFont(QStringLiteral("MS Sans Serif"), 12));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Panel1 = place(new QFrame(this), "Panel1", 0, 0, 376, 101);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    Panel1->setAutoFillBackground(true);

    Label2 = label(Panel1, "Label2", texts::Banner, 8, 3, 357, 24);
    Label2->setFont(windowFont(QStringLiteral("黑体"), 24, true));
    Label1 = label(Panel1, "Label1", texts::Maker, 10, 33, 120, 12);
    Label8 = place(new LinkLabel(Panel1), "Label8", 242, 33, 120, 12);
    Label8->setText(texts::DownloadUrl);
    Label9 = label(Panel1, "Label9", QString(), 10, 49, 354, 12);
    Label7 = label(Panel1, "Label7", texts::Warning, 10, 66, 330, 12);
    Label10 = place(new LinkLabel(Panel1), "Label10", 10, 82, 282, 12);
    Label10->setText(texts::DownloadInvitation);
    for (QLabel* l :
         {Label1, static_cast<QLabel*>(Label8), Label9, Label7, static_cast<QLabel*>(Label10)})
        fitToRow(l);
    for (QLabel* l : {Label1, static_cast<QLabel*>(Label8), Label2, Label9})
        setTextColour(l, BannerGreen);
    setTextColour(Label7, Qt::red);
    setTextColour(Label10, InvitationPurple);

    GroupBox1 = place(new QGroupBox(texts::ConnectionGroup, this), "GroupBox1", 0, 101, 376, 166);
    Label3 = label(GroupBox1, "Label3", texts::ServerLabel, 16, 19, 54, 12);
    CmbServer = place(new ServerComboBox(GroupBox1), "CmbServer", 96, 15, 264, 20);
    ActSearch = new QAction(texts::SearchNetwork, CmbServer);
    ActSearch->setObjectName(QStringLiteral("ActSearch"));
    ActSearch->setShortcut(QKeySequence(Qt::Key_F5));
    ActSearch->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    CmbServer->addAction(ActSearch);

    GroupBox2 =
        place(new QGroupBox(texts::AuthenticationGroup, GroupBox1), "GroupBox2", 16, 38, 345, 41);
    rdo0 =
        place(new QRadioButton(texts::SqlServerAuthentication, GroupBox2), "rdo0", 25, 16, 137, 17);
    rdo1 =
        place(new QRadioButton(texts::WindowsAuthentication, GroupBox2), "rdo1", 185, 16, 137, 17);
    rdo0->setChecked(true);

    Label4 = label(GroupBox1, "Label4", texts::UserLabel, 16, 89, 42, 12);
    EdtUid = place(new QLineEdit(QStringLiteral("sa"), GroupBox1), "EdtUid", 96, 86, 264, 20);
    EdtUid->setEnabled(false);
    Label5 = label(GroupBox1, "Label5", texts::PasswordLabel, 16, 113, 30, 12);
    EdtPwd = place(new QLineEdit(GroupBox1), "EdtPwd", 96, 110, 264, 20);
    EdtPwd->setEchoMode(QLineEdit::Password);
    EdtPwd->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    Label6 = label(GroupBox1, "Label6", texts::DatabaseLabel, 16, 138, 54, 12);
    CmbDb = place(new DropDownComboBox(GroupBox1), "CmbDb", 96, 134, 264, 20);
    ActHistory = new QAction(texts::RepairHistory, this);
    ActHistory->setObjectName(QStringLiteral("ActHistory"));
    ActHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    ActHistory->setShortcutContext(Qt::WindowShortcut);
    addAction(ActHistory);
    CmbDb->setContextMenuPolicy(Qt::ActionsContextMenu);
    CmbDb->addAction(ActHistory);

    BtnOk = place(new QPushButton(texts::RepairButton, this), "BtnOk", 66, 273, 83, 30);
    BtnExit = place(new QPushButton(texts::ExitButton, this), "BtnExit", 226, 273, 83, 30);
    // Enter and Esc press neither button.
    for (QPushButton* b : {BtnOk, BtnExit}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    for (QWidget* w : std::initializer_list<QWidget*>{Panel1, GroupBox1, GroupBox2})
        w->setFocusPolicy(Qt::NoFocus);
    QWidget* order[] = {CmbServer, EdtUid, EdtPwd, CmbDb, rdo0, rdo1, BtnOk, BtnExit};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    keepTabStopOnCheckedMode();

    // A screen reader names each control after its label, not after the group around it.
    const std::pair<QWidget*, QString> named[] = {{CmbServer, texts::ServerLabel},
                                                  {EdtUid, texts::UserLabel},
                                                  {EdtPwd, texts::PasswordLabel},
                                                  {CmbDb, texts::DatabaseLabel}};
    for (const auto& [widget, caption] : named) {
        QString name = caption;
        name.remove(u':');
        widget->setAccessibleName(name);
    }

    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void TFrmMain::wireEvents() {
    auto bind = [this](auto* sender, auto signal, void (TFrmMain::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    bind(CmbServer, &ServerComboBox::selectionChangedByOperator, &TFrmMain::CmbServerClick);
    bind(Label8, &LinkLabel::clicked, &TFrmMain::Label10Click);
    bind(Label10, &LinkLabel::clicked, &TFrmMain::Label10Click);
    bind(BtnExit, &QPushButton::clicked, &TFrmMain::BtnExitClick);
    bind(BtnOk, &QPushButton::clicked, &TFrmMain::BtnOkClick);
    bind(CmbDb, &DropDownComboBox::aboutToDropDown, &TFrmMain::CmbDbDropDown);
    bind(ActSearch, &QAction::triggered, &TFrmMain::ActSearchExecute);
    bind(ActHistory, &QAction::triggered, &TFrmMain::showHistory);
    connect(discovery_, &serveraccess::ServerDiscovery::serverFound, this,
            &TFrmMain::serverDiscovered);
    connect(discovery_, &serveraccess::ServerDiscovery::finished, this,
            &TFrmMain::discoveryFinished);
    // Once the operator typed or picked a server, discovery only adds entries.
    connect(CmbServer->lineEdit(), &QLineEdit::textEdited, this,
            [this] { serverChosenByOperator_ = true; });
    connect(CmbServer, &QComboBox::activated, this, [this] { serverChosenByOperator_ = true; });
    for (QWidget* w : std::initializer_list<QWidget*>{CmbServer, CmbServer->lineEdit()}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& position) { showServerMenu(w, position); });
    }
    for (QRadioButton* b : {rdo0, rdo1})
        connect(b, &QRadioButton::toggled, this, &TFrmMain::keepTabStopOnCheckedMode);
    // Only a button becoming checked counts; the layout checked rdo0 before this.
    connect(rdo0, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            guarded([this] { rdo0Click(); });
    });
    connect(rdo1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            guarded([this] { rdo1Click(); });
    });
}

// Qt lets Tab into a group of radio buttons only on the one that last had the focus (both,
// before either had it), checked or not: Shift+Tab from "修复(O)" landed on the unchecked one,
// and so did Tab after a remembered server changed the mode. The checked one is the stop.
void TFrmMain::keepTabStopOnCheckedMode() {
    for (QRadioButton* b : {rdo0, rdo1})
        b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TFrmMain::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        services_.messageBoxes->showUncaught(e);
    }
    // A close asked for while work ran happens once the handler is over.
    if (closeWhenIdle_ && !busy_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TFrmMain::FormCreate() {
    SqlConn = std::make_unique<serveraccess::Connection>();
    // Servers used before are there at once; the browsers' answers follow as they arrive.
    if (services_.rememberedServers) {
        for (const serveraccess::RememberedServer& s : services_.rememberedServers->servers())
            CmbServer->appendEntry(visibleName(s.name), s.name);
    }
    if (CmbServer->count() > 0) {
        CmbServer->selectEntry(0);
        applyRememberedAuthentication();
    }
    startDiscovery(false);
}

void TFrmMain::startDiscovery(bool searchNetwork) {
    std::vector<serveraccess::SsrpTarget> targets = services_.discoveryTargets;
    // Asking a remembered server's own browser finds a named instance that moved to
    // another port, and any instance that joined it.
    if (services_.rememberedServers) {
        for (const serveraccess::RememberedServer& s : services_.rememberedServers->servers()) {
            if (auto target = serveraccess::browserTargetFor(s.name, services_.browserPort))
                targets.push_back(*target);
        }
    }
    if (searchNetwork && !searching_) {
        searching_ = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    discovery_->start(targets,
                      searchNetwork ? std::optional<quint16>(services_.browserPort) : std::nullopt);
}

void TFrmMain::serverDiscovered(const QString& name) {
    for (int i = 0; i < CmbServer->count(); ++i) {
        if (CmbServer->itemData(i).toString().compare(name, Qt::CaseInsensitive) == 0)
            return;
    }
    // Shown so that look-alike instance names differ; the connection uses the name itself.
    CmbServer->appendEntry(visibleName(name), name);
    // As at start-up, and never over what the operator typed or picked: no CmbServerClick.
    if (!serverChosenByOperator_ && CmbServer->currentIndex() < 0)
        CmbServer->selectEntry(0);
}

void TFrmMain::discoveryFinished() {
    if (searching_) {
        searching_ = false;
        QApplication::restoreOverrideCursor();
    }
}

void TFrmMain::showServerMenu(QWidget* source, const QPoint& position) {
    // The line edit's own entries (undo, copy, paste ...) and the search below them.
    QMenu* menu = CmbServer->lineEdit()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(ActSearch);
    menu->popup(source->mapToGlobal(position));
}

void TFrmMain::showHistory() {
    HistoryDialog dialog(operations::RepairHistory::defaultPath(), this);
    dialog.exec();
}

void TFrmMain::ActSearchExecute() {
    startDiscovery(true);
}

// A server used before is signed in to the way it was then: picking it checks that
// authentication mode, just as the operator's click would.
void TFrmMain::applyRememberedAuthentication() {
    if (!services_.rememberedServers)
        return;
    const std::optional<serveraccess::Authentication> mode =
        services_.rememberedServers->authenticationFor(CmbServer->chosenName());
    if (!mode)
        return;
    QRadioButton* button = *mode == serveraccess::Authentication::Windows ? rdo1 : rdo0;
    if (!button->isChecked())
        button->setChecked(true);
}

void TFrmMain::FormDestroy() {
    spare_.reset();
    if (SqlConn) {
        SqlConn->close();
        SqlConn.reset();
    }
}

TFrmMain::ConnSqlResult TFrmMain::ConnSql(std::unique_ptr<serveraccess::Connection>& connection,
                                          const QString& server, const QString& database,
                                          const QString& user, const QString& password,
                                          bool thenList) {
    ConnSqlResult result;
    if (!connection)
        return result; // its creation failed at start-up and was reported then
    // The connection string as the data-access layer always had it, read once.
    serveraccess::ConnectRequest request = serveraccess::ConnectRequest::fromOleDb(
        rdo0->isChecked() ? serveraccess::sqlAuthConnectionString(server, database, user, password)
                          : serveraccess::windowsAuthConnectionString(database, server),
        services_.trust);
    if (connection->connected())
        connection->close();
    // The attempt opens a connection of its own: if the operator gives up waiting, it
    // keeps it until the login ends, and the window never touches it again.
    operations::ConnectTask task(request, thenList);
    connect(&task, &operations::ConnectTask::listingStarted, this,
            [this] { setWaitStep(texts::Listing); });
    if (!runInBackground(texts::Connecting, task)) {
        result.cancelled = true;
        return result;
    }
    operations::ConnectResult attempt = task.takeResult();
    result.failure = attempt.failure;
    // A refused certificate or downgrade is told in full: both fingerprints and what to do.
    if (attempt.refused)
        result.failure = details::certificateRefused(*attempt.refused);
    result.refused = attempt.refused;
    result.kerberos = attempt.kerberos;
    result.listing = std::move(attempt.listing);
    if (!attempt.connection)
        return result;
    connection = std::move(attempt.connection);
    request_ = std::move(request);
    result.open = true;
    return result;
}

void TFrmMain::clearDatabaseList() {
    databaseNames_.clear();
    CmbDb->clear();
    CmbDb->setCurrentIndex(-1);
}

void TFrmMain::CmbServerClick() {
    EdtPwd->clear();
    clearDatabaseList();
    applyRememberedAuthentication();
}

void TFrmMain::authenticationModeChosen(bool passwordEnabled) {
    EdtPwd->setEnabled(passwordEnabled);
    spare_.reset();
    if (SqlConn)
        SqlConn->close();
    EdtPwd->clear();
    clearDatabaseList();
}

void TFrmMain::rdo0Click() {
    authenticationModeChosen(true);
}

void TFrmMain::rdo1Click() {
    authenticationModeChosen(false);
}

void TFrmMain::Label10Click() {
    services_.urlOpener->open(QUrl::fromUserInput(texts::DownloadUrl));
}

void TFrmMain::BtnExitClick() {
    close();
}

void TFrmMain::CmbDbDropDown() {
    clearDatabaseList();
    const QString server = CmbServer->chosenName();
    spare_.reset(); // it belongs to the connection about to be replaced
    // The list is read off the GUI thread too, right after the login and in the same
    // piece of work.
    ConnSqlResult connected =
        ConnSql(SqlConn, server, QStringLiteral("master"), EdtUid->text(), EdtPwd->text(), true);
    if (!connected.open) {
        clearDatabaseList();
        // Giving up is the operator's own choice: an empty list and no message.
        if (connected.cancelled)
            return;
        const QString why =
            details::connectFailure(connected.failure, rdo1->isChecked(), connected.kerberos);
        // A server without TLS: the operator decides before any password leaves; "是" is
        // remembered for this server as a certificate would be.
        if (connected.refused &&
            connected.refused->why() == serveraccess::CertificateRefused::Why::Unencrypted) {
            const QString key = connected.refused->server();
            if (services_.messageBoxes->ask(this, texts::UnencryptedQuestion.arg(key))) {
                serveraccess::ServerTrust::allowUnencrypted(key, services_.trust);
                CmbDbDropDown();
            }
            return;
        }
        // Another certificate may be accepted once checked with the server's administrator;
        // a downgrade has none to accept.
        if (connected.refused && connected.refused->presented()) {
            if (services_.messageBoxes->informWithChoice(this, texts::ConnectFailed, why,
                                                         texts::AcceptNewCertificate) &&
                acceptNewCertificate(server.trimmed(), connected.refused->presented()->fingerprint))
                CmbDbDropDown(); // the list opens, the new certificate trusted
            return;
        }
        services_.messageBoxes->inform(this, texts::ConnectFailed, why);
        return;
    }
    listedServer_ = server.trimmed();
    // Told with the next repair, even when the list is opened again before it.
    const std::optional<serveraccess::TrustOutcome>& trust = SqlConn->trust();
    if (trust && trust->kind == serveraccess::TrustOutcome::Kind::FirstUse)
        firstUseUntold_ = trust;
    else if (firstUseUntold_ && (!trust || trust->server != firstUseUntold_->server))
        firstUseUntold_.reset();
    if (services_.rememberedServers)
        services_.rememberedServers->remember(
            server, rdo1->isChecked() ? serveraccess::Authentication::Windows
                                      : serveraccess::Authentication::SqlServer);
    operations::ListResult listing =
        std::move(connected.listing).value_or(operations::ListResult{});
    // The runs over this connection keep their monitor's connection for the next one.
    spare_ = std::make_shared<operations::SpareConnection>();
    // Shown so that look-alike names differ; the statements use the names themselves.
    // Nearly always every name shows as itself, and the list is then kept once.
    CmbDb->setNames(visibleNames(listing.names));
    databaseNames_ = std::move(listing.names);
    if (listing.error || listing.otherError) {
        // The names read before the error stay listed, none selected.
        CmbDb->setCurrentIndex(-1);
        if (listing.error)
            throw *listing.error;
        throw std::runtime_error(*listing.otherError);
    }
    if (CmbDb->count() > 0)
        CmbDb->setCurrentIndex(0);
    // The list is the operator's next stop: arrows and Enter pick from it.
    CmbDb->setFocus(Qt::OtherFocusReason);
}

void TFrmMain::BtnOkClick() {
    // A repair reaches only the server on screen: the link must be to the server the
    // list was opened with, and that is still the one shown.
    if (!SqlConn || !SqlConn->connected() || CmbServer->chosenName().trimmed() != listedServer_) {
        services_.messageBoxes->inform(this, texts::ConnectFailed);
        return;
    }
    if (CmbDb->currentIndex() < 0) {
        services_.messageBoxes->inform(this, texts::ChooseDatabase);
        return;
    }
    // The record names who ran the repair, and where: never a password. For Windows
    // authentication the job asks the server which account it saw.
    operations::RepairHistory::Context who{
        listedServer_, rdo0->isChecked() ? QStringLiteral("sql") : QStringLiteral("windows"),
        rdo0->isChecked() ? EdtUid->text() : QString()};
    // The run's record and details say what the server's TLS was: a certificate recorded
    // at first use, or no TLS at all.
    who.serverTrust = firstUseUntold_ ? firstUseUntold_ : SqlConn->trust();
    firstUseUntold_.reset();
    const int picked = CmbDb->currentIndex();
    const QString database =
        picked >= 0 && picked < databaseNames_.size() ? databaseNames_.at(picked) : QString();
    operations::RepairJob job(*SqlConn, database, operations::reconnectWith(request_),
                              operations::RepairHistory(), who, nullptr,
                              operations::RepairJob::RestoreWaitLimit, spare_);
    // The run starts at once and the dialog is built meanwhile: what the run reports waits
    // for the event loop below, by when every connection is made.
    QEventLoop loop;
    connect(&job, &operations::RepairJob::finished, &loop, &QEventLoop::quit);
    repairJob_ = &job;
    setBusy(true);
    showBusy(); // a repair is long: grey at once
    job.start();
    ProgressDialog dialog(this);
    // Not modal: the window's own close box and the window manager's close must reach
    // closeEvent, which asks; the window's controls are disabled while the run goes on.
    dialog.setWindowModality(Qt::NonModal);
    constexpr int Steps = int(repair::RepairStep::MultiUser) + 1;
    dialog.setRun(visibleName(database), visibleName(listedServer_));
    dialog.setStepOf(texts::stepDescription(repair::RepairStep::UseMaster), 1, Steps);
    connect(&job, &operations::RepairJob::stepStarted, &dialog, [&dialog](repair::RepairStep step) {
        dialog.setStepOf(texts::stepDescription(step), int(step) + 1, Steps);
    });
    connect(&job, &operations::RepairJob::progress, &dialog,
            [&dialog](double percent, const QString&, qint64 msLeft) {
                dialog.setPercent(percent);
                dialog.setTimeLeft(msLeft);
            });
    connect(&job, &operations::RepairJob::checkingTable, &dialog,
            [&dialog](const QString& table, int number, int count) {
                dialog.setTable(visibleName(table), number, count);
            });
    connect(&job, &operations::RepairJob::waitingForOtherSession, &dialog,
            [&dialog] { dialog.setNote(texts::WaitingForOtherSession); });
    // "取消", Esc and the dialog's close box: stopping hours of work is asked first.
    connect(&dialog, &QProgressDialog::canceled, &job, [this, &job, &dialog] {
        if (!job.running() || closeWhenIdle_)
            return;
        const bool yes = services_.messageBoxes->ask(&dialog, texts::CancelRepairQuestion);
        // Esc must reach the dialog again, with or without a window manager.
        dialog.takeKeyboard();
        if (!yes || !job.running())
            return;
        dialog.setNote(job.cancel() ? texts::Cancelling : texts::CannotCancel);
    });
    progress_ = &dialog;
    dialog.showOverOwner();
    loop.exec();
    setBusy(false);
    repairJob_ = nullptr;
    progress_ = nullptr;
    dialog.hide();
    repairFinished(*job.report(),
                   who.serverTrust ? details::trustNote(*who.serverTrust) : QString());
}

void TFrmMain::repairFinished(const repair::RepairReport& report, const QString& trustNote) {
    // The clean-up statement's own error is not caught: it goes to the error display.
    if (report.cleanupError)
        throw serveraccess::DbError(*report.cleanupError);
    const QString text = report.outcome == repair::RepairOutcome::Repaired ? texts::RepairDone
                         : report.outcome == repair::RepairOutcome::Cancelled
                             ? texts::RepairCancelled
                             : texts::RepairFailed;
    QString shown = details::repair(report);
    if (!trustNote.isEmpty())
        shown +=
            (shown.endsWith(u'\n') ? QStringLiteral("\n") : QStringLiteral("\n\n")) + trustNote;
    services_.messageBoxes->inform(this, text, shown);
}

bool TFrmMain::acceptNewCertificate(const QString& server, const QString& fingerprint) {
    operations::AcceptCertificateTask task(server, fingerprint, services_.trust);
    if (!runInBackground(texts::CheckingCertificate, task))
        return false;
    const operations::AcceptCertificateResult accepted = task.result();
    // Nothing is recorded then; the operator may open the list again and see what it is now.
    if (!accepted.accepted)
        services_.messageBoxes->inform(
            this, texts::ConnectFailed,
            details::certificateNotAccepted(server, accepted.presentedNow, accepted.failure));
    return accepted.accepted;
}

bool TFrmMain::runInBackground(const QString& step, operations::Task& task) {
    QEventLoop loop;
    bool done = false;
    connect(&task, &operations::Task::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    task.start();
    // Giving up returns at once; the work ends on its own and nobody looks at it.
    abandonWait_ = [&task, &loop] {
        task.abandon();
        loop.quit();
    };
    setBusy(true);
    // Most waits end well before the dialog would show: it is built only when it does.
    QElapsedTimer started;
    started.start();
    std::unique_ptr<ProgressDialog> dialog;
    waitStep_ = step;
    QTimer later;
    later.setSingleShot(true);
    connect(&later, &QTimer::timeout, &loop, [this, &dialog, &started] {
        showBusy(); // the wait is long enough to see: grey, and say what goes on
        dialog = std::make_unique<ProgressDialog>(this);
        waitDialog_ = dialog.get();
        dialog->setStep(waitStep_);
        dialog->countFrom(started);
        connect(dialog.get(), &QProgressDialog::canceled, this, [this] {
            if (abandonWait_)
                abandonWait_();
        });
        dialog->showOverOwner();
    });
    later.start(300);
    loop.exec();
    waitDialog_ = nullptr;
    dialog.reset();
    setBusy(false);
    abandonWait_ = nullptr;
    return done;
}

void TFrmMain::setWaitStep(const QString& step) {
    waitStep_ = step;
    if (waitDialog_)
        waitDialog_->setStep(step);
}

void TFrmMain::setBusy(bool busy) {
    if (busy == busy_)
        return;
    if (busy) {
        // Disabling the focused control clears the focus; it goes back once the work is over.
        QWidget* focused = QApplication::focusWidget();
        focusBeforeBusy_ = focused && isAncestorOf(focused) ? focused : nullptr;
        busy_ = true;
        // The operator's input is held back at once; the controls turn grey only once the
        // wait is long enough to see (showBusy). A drop-down's login and list take a few
        // milliseconds, and greying the window for them only cost two repaints.
        qApp->installEventFilter(this);
        return;
    }
    busy_ = false;
    qApp->removeEventFilter(this);
    if (shownBusy_) {
        shownBusy_ = false;
        GroupBox1->setEnabled(true);
        BtnOk->setEnabled(true);
        BtnExit->setEnabled(true);
    }
    // Without a window manager nobody gives the window back its activation; but a window
    // the operator left for another program during the work is not raised over it.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        activateWindow();
    QWidget* target = focusBeforeBusy_;
    if (!target || !target->isEnabled() || !target->isVisible())
        target = CmbServer;
    target->setFocus(Qt::OtherFocusReason);
}

void TFrmMain::showBusy() {
    if (!busy_ || shownBusy_)
        return;
    shownBusy_ = true;
    GroupBox1->setEnabled(false);
    BtnOk->setEnabled(false);
    BtnExit->setEnabled(false);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    // While busy the window's controls take no input, greyed or not yet.
    if (busy_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Taken as the focused control's own key: no shortcut or mnemonic (修复(&O),
            // F5) fires, and the key press itself is dropped below.
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmMain::closeWithoutAsking() {
    if (repairJob_ && !closeWhenIdle_) {
        closeWhenIdle_ = true;
        if (progress_)
            progress_->setNote(repairJob_->cancel() ? texts::Cancelling : texts::CannotCancel);
        return;
    }
    close();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    if (!busy_) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (closeWhenIdle_)
        return;
    if (repairJob_) {
        // Stopping a repair half-way is the operator's decision.
        if (!services_.messageBoxes->ask(this, texts::CloseDuringRepair))
            return;
        closeWhenIdle_ = true;
        if (progress_)
            progress_->setNote(repairJob_->cancel() ? texts::Cancelling : texts::CannotCancel);
        return;
    }
    closeWhenIdle_ = true;
    if (abandonWait_)
        abandonWait_();
}

} // namespace window
