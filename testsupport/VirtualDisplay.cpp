#include "testsupport/VirtualDisplay.h"

#include "testsupport/ExternalTool.h"

#include <QDeadlineTimer>

namespace testsupport {

VirtualDisplay::~VirtualDisplay() {
    stop();
}

bool VirtualDisplay::start(QString* why) {
    stop();
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
    endWithThisProcess(*xvfb_);
    // -displayfd: Xvfb picks a free number and writes it once it accepts clients.
    // -noreset: a program killed as the last client must not make the server reset while
    // the next one connects.
    xvfb_->start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb_->waitForStarted()) {
        if (why)
            *why = QStringLiteral("Xvfb did not start: ") + xvfb_->errorString();
        xvfb_.reset();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && !deadline.hasExpired() && xvfb_->state() == QProcess::Running) {
        xvfb_->waitForReadyRead(int(deadline.remainingTime()));
        out += xvfb_->readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        if (why)
            *why = QStringLiteral("Xvfb gave no display number: ") +
                   QString::fromLocal8Bit(xvfb_->readAllStandardError());
        stop();
        return false;
    }
    name_ = u':' + QString::number(number);
    return true;
}

void VirtualDisplay::stop() {
    if (xvfb_) {
        xvfb_->terminate();
        if (!xvfb_->waitForFinished(10000))
            xvfb_->kill();
        xvfb_->waitForFinished();
        xvfb_.reset();
    }
    name_.clear();
}

QProcessEnvironment VirtualDisplay::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DISPLAY"), name_);
    return base;
}

QString VirtualDisplay::xdotool(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("xdotool"), args);
    // Generous: on a loaded machine even xdotool starts slowly.
    if (!p.waitForFinished(60000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace testsupport
