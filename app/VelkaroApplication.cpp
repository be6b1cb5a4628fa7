#include "app/VelkaroApplication.h"

#include "operations/BackgroundTask.h"
#include "serveraccess/OdbcEnvironment.h"
#include "serveraccess/RememberedServers.h"
#include "serveraccess/ServerCertificates.h"
#include "serveraccess/ServerTrust.h"
#include "window/MessageBoxes.h"
#include "window/Texts.h"
#include "window/UntMain.h"
#include "window/UrlOpener.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <exception>
#include <optional>

VelkaroApplication::VelkaroApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name, not the display name: Qt would append a display name to every caption.
    setApplicationName(texts::ApplicationTitle);
    // Every text of the program is Simplified Chinese, whatever the locale; Qt's own
    // (OK, Yes, No, Show Details...) come from Qt's translations (qt6-translations-l10n).
    qtTexts_ = new QTranslator(this);
    qtTranslated_ =
        qtTexts_->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (qtTranslated_)
        installTranslator(qtTexts_);
}

int VelkaroApplication::run() {
    // The ODBC environment outlives the window and its connection; when it cannot
    // be made, creating the connection reports that in the window.
    std::optional<serveraccess::OdbcEnvironment> odbc;
    try {
        odbc.emplace();
    } catch (...) {
    }

    QtMessageBoxes messageBoxes;
    DesktopUrlOpener urlOpener;
    serveraccess::RememberedServers remembered;
    // The servers' certificates are trusted on first use and kept in the user's settings;
    // the administrator may have only CA-signed certificates accepted instead (README).
    serveraccess::ServerCertificates certificates;
    serveraccess::ServerTrust::setStore(&certificates);
    {
        const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                                 QStringLiteral("velkaro"), QStringLiteral("velkaro"));
        serveraccess::ServerTrust::setStrict(
            settings.value(QStringLiteral("security/checkServerCertificate"), false).toBool());
        serveraccess::ServerTrust::setCaFile(
            settings.value(QStringLiteral("security/caFile")).toString());
    }
    setMessageBoxes(&messageBoxes);
    int result = 0;
    {
        FrmMainServices services{&messageBoxes, &urlOpener};
        services.rememberedServers = &remembered;
        TFrmMain FrmMain(std::move(services));
        FrmMain.show();
        result = exec();
    }
    // Logins the operator gave up on end at their time limit; the ODBC environment
    // must outlive them.
    BackgroundTask::waitForAll();
    setMessageBoxes(nullptr);
    odbc.reset();
    serveraccess::ServerTrust::setStore(nullptr);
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
