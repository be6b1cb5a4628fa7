#pragma once

#include <QApplication>

class QTranslator;

namespace window {
class MessageBoxes;
}

// The application object: carries the title and shows any error that leaves
// an event handler in the application-wide error display, then goes on.
class VelkaroApplication : public QApplication {
    Q_OBJECT
  public:
    VelkaroApplication(int& argc, char** argv);

    // The program from start-up to shut-down: the ODBC environment, the main window and
    // its event loop, then the window (with its connection) and the environment gone, in
    // that order. Returns the event loop's exit code. SIGTERM, SIGINT and SIGHUP close the
    // window as the operator does; shut-down waits on the network for 2 s at most, and
    // past that the process ends at once with the same code.
    int run();
    // Before the application object and any thread: no core dumps, and the environment
    // the ODBC driver manager reads set once.
    static void prepareProcess();

    void setMessageBoxes(window::MessageBoxes* boxes) { messageBoxes_ = boxes; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    window::MessageBoxes* messageBoxes_ = nullptr;
    QTranslator* qtTexts_ = nullptr;
};
