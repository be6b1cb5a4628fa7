#pragma once

#include "window/MessageBoxes.h"
#include "window/UrlOpener.h"

#include <QStringList>
#include <QUrl>
#include <functional>

namespace testsupport {

// Message boxes answered at once; what they would have shown is kept in order.
class RecordingMessageBoxes : public window::MessageBoxes {
  public:
    struct Shown {
        QString kind; // "inform", "error" or "ask"
        QWidget* owner;
        QString text;
        QString details;
        QString choice; // the button offered beside OK, if any
    };
    void inform(QWidget* owner, const QString& text, const QString& details = {}) override {
        shown.append({QStringLiteral("inform"), owner, text, details, {}});
        if (onShow)
            onShow();
    }
    bool informWithChoice(QWidget* owner, const QString& text, const QString& details,
                          const QString& choice) override {
        shown.append({QStringLiteral("inform"), owner, text, details, choice});
        if (onShow)
            onShow();
        return takeChoice;
    }
    void showError(const QString& text) override {
        shown.append({QStringLiteral("error"), nullptr, text, {}, {}});
        if (onShow)
            onShow();
    }
    bool ask(QWidget* owner, const QString& text) override {
        shown.append({QStringLiteral("ask"), owner, text, {}, {}});
        if (onShow)
            onShow();
        return answer;
    }
    QStringList texts() const {
        QStringList all;
        for (const Shown& s : shown)
            all << s.kind + QLatin1Char(':') + s.text;
        return all;
    }
    QList<Shown> shown;
    std::function<void()> onShow;
    bool answer = true;      // to every question
    bool takeChoice = false; // the button offered beside OK is pressed
};

class RecordingUrlOpener : public window::UrlOpener {
  public:
    void open(const QUrl& url) override { opened.append(url); }
    QList<QUrl> opened;
};

} // namespace testsupport
