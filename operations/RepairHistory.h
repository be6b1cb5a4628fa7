#pragma once

#include "repair/RepairReport.h"

#include <QJsonObject>
#include <QString>

namespace operations {

// The repair history: one JSON object per line, one line per run, appended to a file
// only its owner can read (repair-history.jsonl in the application's data folder).
class RepairHistory {
  public:
    // Who ran the repair, and where: never a password.
    struct Context {
        QString server;         // as typed
        QString authentication; // "sql" or "windows"
        QString login;          // "sa", or the Windows account
    };

    static constexpr int MessagesPerStatement = 200; // the rest are counted

    explicit RepairHistory(QString path = defaultPath());
    static QString defaultPath();

    // Appends the run; false (with the reason) when the file cannot be written.
    bool append(const repair::RepairReport& report, const Context& context,
                QString* why = nullptr) const;

    static QJsonObject record(const repair::RepairReport& report, const Context& context);

  private:
    QString path_;
};

} // namespace operations
