#pragma once

#include "operations/DatabaseListing.h"
#include "serveraccess/CertificateRefused.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/KerberosCheck.h"
#include "serveraccess/PackedStringList.h"
#include "serveraccess/ServerDiscovery.h"
#include "serveraccess/ServerTrust.h"
#include "serveraccess/TrustSettings.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace repair {
struct RepairReport;
}

namespace operations {
class Task;
class RepairJob;
class SpareConnection;
} // namespace operations

namespace serveraccess {
class Connection;
class RememberedServers;
} // namespace serveraccess

namespace window {

class LinkLabel;
class ServerComboBox;
class DropDownComboBox;
class MessageBoxes;
class UrlOpener;
class ProgressDialog;

// What the main window needs from its surroundings; tests pass their own.
struct FrmMainServices {
    MessageBoxes* messageBoxes = nullptr;
    UrlOpener* urlOpener = nullptr;
    // The browsers asked at start-up and on every search (this machine's).
    std::vector<serveraccess::SsrpTarget> discoveryTargets = serveraccess::localBrowser();
    // Servers connected to before: listed, and their browsers asked. None when null.
    serveraccess::RememberedServers* rememberedServers = nullptr;
    // The browsers' UDP port on remembered hosts and on the network.
    quint16 browserPort = 1434;
    // How the servers' TLS is trusted (the administrator's settings).
    serveraccess::TrustSettings trust = {};
};

// The program's one window: connection settings, the database list and the
// repair button.
class TFrmMain : public QWidget {
    Q_OBJECT
  public:
    explicit TFrmMain(FrmMainServices services, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // What ConnSql came to.
    struct ConnSqlResult {
        bool open = false;      // the connection is open afterwards
        bool cancelled = false; // the operator gave up waiting; the attempt ends unseen
        QString failure;        // the driver's or server's reason
        // What the Kerberos state says when a Windows login could not start.
        std::optional<serveraccess::KerberosFinding> kerberos;
        // The server's TLS was refused before the login: another certificate, a downgrade.
        std::optional<serveraccess::CertificateRefused> refused;
        // With thenList: the database list, read over the connection once it was open.
        std::optional<operations::ListResult> listing;
    };

    // (Re)opens the connection for server and database with the chosen
    // authentication mode, off the GUI thread.
    ConnSqlResult ConnSql(std::unique_ptr<serveraccess::Connection>& connection,
                          const QString& server, const QString& database, const QString& user,
                          const QString& password, bool thenList = false);

    // The one connection of the window, open while a database list stands.
    serveraccess::Connection* connection() const { return SqlConn.get(); }
    // Fills CmbServer in the background, at start-up and when the operator searches.
    serveraccess::ServerDiscovery* discovery() const { return discovery_; }

    QFrame* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    LinkLabel* Label8;
    QLabel* Label9;
    QLabel* Label7;
    LinkLabel* Label10;
    QGroupBox* GroupBox1;
    QLabel* Label3;
    ServerComboBox* CmbServer;
    QGroupBox* GroupBox2;
    QRadioButton* rdo0;
    QRadioButton* rdo1;
    QLabel* Label4;
    QLineEdit* EdtUid;
    QLabel* Label5;
    QLineEdit* EdtPwd;
    QLabel* Label6;
    DropDownComboBox* CmbDb;
    QPushButton* BtnOk;
    QPushButton* BtnExit;
    // "Search the network" in CmbServer's context menu, and F5 there.
    QAction* ActSearch;
    // The repair history (HistoryDialog): Ctrl+H, and in CmbDb's context menu.
    QAction* ActHistory;

    // The window's close without the question (a termination signal: nobody may be
    // there to answer): a running repair is cancelled and its database returned to
    // multi-user mode first, as after "yes".
    void closeWithoutAsking();

  public slots:
    void FormCreate();
    void FormDestroy();
    void CmbServerClick();
    void rdo0Click();
    void rdo1Click();
    void Label10Click();
    void BtnExitClick();
    void CmbDbDropDown();
    void BtnOkClick();
    void ActSearchExecute();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildLayout();
    void wireEvents();
    // Runs a handler; an error leaving it goes to the application-wide error display.
    void guarded(const std::function<void()>& handler);
    void authenticationModeChosen(bool passwordEnabled);
    void keepTabStopOnCheckedMode();
    void clearDatabaseList();
    // Starts the task and waits for it in a local event loop, so the window keeps
    // repainting; the progress dialog shows after about 300 ms. false when the operator
    // cancelled: the task is abandoned and ends unseen.
    bool runInBackground(const QString& step, operations::Task& task);
    void setBusy(bool busy);
    void showBusy();                       // the controls greyed while busy
    void setWaitStep(const QString& step); // what the work waited for does now
    void repairFinished(const repair::RepairReport& report, const QString& trustNote);
    // The operator accepts the certificate the server presents now; false when it was not
    // recorded (the operator was told why, or gave up waiting).
    bool acceptNewCertificate(const QString& server, const QString& fingerprint);

    void startDiscovery(bool searchNetwork);
    void serverDiscovered(const QString& name);
    void discoveryFinished();
    void showServerMenu(QWidget* source, const QPoint& position);
    void showHistory();
    void applyRememberedAuthentication();

    FrmMainServices services_;
    std::unique_ptr<serveraccess::Connection> SqlConn;
    serveraccess::ServerDiscovery* discovery_;
    bool serverChosenByOperator_ = false; // typed into or picked from CmbServer
    bool searching_ = false;              // a search the operator asked for, busy cursor on
    // The server name (blanks around it dropped) the database list was last opened with:
    // the server SqlConn is connected to while it is open.
    QString listedServer_;
    serveraccess::ConnectRequest request_; // the settings SqlConn was opened with
    // The repair monitor's connection, kept beside SqlConn between runs.
    std::shared_ptr<operations::SpareConnection> spare_;
    bool busy_ = false;
    bool shownBusy_ = false;
    bool closeWhenIdle_ = false;
    std::function<void()> abandonWait_; // gives up the work being waited for
    operations::RepairJob* repairJob_ = nullptr;
    ProgressDialog* progress_ = nullptr;
    // While runInBackground waits: the step its dialog shows, and the dialog once shown.
    QString waitStep_;
    ProgressDialog* waitDialog_ = nullptr;
    QPointer<QWidget> focusBeforeBusy_; // where the focus goes back when the work is over
    serveraccess::PackedStringList databaseNames_; // CmbDb's entries as the server named them
    // A server's certificate recorded at first use, until the next repair's details tell it.
    std::optional<serveraccess::TrustOutcome> firstUseUntold_;
};

} // namespace window
