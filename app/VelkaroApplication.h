#pragma once

#include <QApplication>

class QTranslator;

class MessageBoxes;

// The application object: carries the title and shows any error that leaves
// an event handler in the application-wide error display, then goes on.
class VelkaroApplication : public QApplication {
    Q_OBJECT
  public:
    VelkaroApplication(int& argc, char** argv);

    // The program from start-up to shut-down: the ODBC environment, the main window and
    // its event loop, then the window (with its connection) and the environment gone, in
    // that order. Returns the event loop's exit code.
    int run();

    void setMessageBoxes(MessageBoxes* boxes) { messageBoxes_ = boxes; }
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    MessageBoxes* messageBoxes_ = nullptr;
    QTranslator* qtTexts_ = nullptr;
};
