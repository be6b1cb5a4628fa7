#include "app/ProgramIcon.h"
#include "app/VelkaroApplication.h"
#include "velkaro/Version.h"
#include "window/Texts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace {

// What Qt's GUI application reads from the command line itself; accepted here so that
// the window can still be started with them.
void acceptQtOptions(QCommandLineParser& parser) {
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                             "geometry", "style", "stylesheet", "name", "title", "visual"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

enum class Start { Window, Exit, Refuse };

// --help and --version are answered before any GUI object exists, so they work
// without a display.
Start readCommandLine(int& argc, char** argv) {
    QCoreApplication shell(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKARO_VERSION));
    QTranslator qtTexts; // "Usage", "Options" in the program's language
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        shell.installTranslator(&qtTexts);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(window::texts::CommandLineDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  window::texts::HelpOption);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     window::texts::VersionOption);
    parser.addOption(help);
    parser.addOption(version);
    acceptQtOptions(parser);

    const bool parsed = parser.parse(QCoreApplication::arguments());
    if (parsed && parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return Start::Exit;
    }
    if (parsed && parser.isSet(version)) {
        std::printf("velkaro %s\n", VELKARO_VERSION);
        return Start::Exit;
    }
    QString refusal = parser.errorText();
    if (parsed && !parser.positionalArguments().isEmpty())
        refusal = window::texts::ExtraArguments.arg(parser.positionalArguments().join(u' '));
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "velkaro: %s\n%s\n", refusal.toLocal8Bit().constData(),
                     window::texts::SeeHelp.toLocal8Bit().constData());
        return Start::Refuse;
    }
    return Start::Window;
}

} // namespace

int main(int argc, char** argv) {
    switch (readCommandLine(argc, argv)) {
    case Start::Exit:
        return 0;
    case Start::Refuse:
        return 2;
    case Start::Window:
        break;
    }
    // Wayland names the window's entry in the menu by this; it is the desktop entry's name.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.velkaro.Velkaro"));
    VelkaroApplication::prepareProcess();
    VelkaroApplication app(argc, argv);
    app.setWindowIcon(programIcon());
    return app.run();
}
