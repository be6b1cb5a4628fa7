#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

// An Xvfb of the test's own for driving the real program with real key events. Xvfb picks
// a free display number itself, so suites running side by side never share a screen.
class VirtualDisplay {
  public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // False, with the reason, when Xvfb did not come up.
    bool start(QString* why = nullptr);
    void stop();

    // ":N"; empty until started.
    const QString& name() const { return name_; }
    // `base` with DISPLAY set to this display.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Runs xdotool on this display; its standard output, trimmed.
    QString xdotool(const QStringList& args) const;

  private:
    std::unique_ptr<QProcess> xvfb_;
    QString name_;
};

} // namespace testsupport
