#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace cli {

// One server to work on and how to sign in to it.
struct ServerTarget {
    QString server;       // as SQL Server users type it
    bool windows = false; // Windows authentication (the Kerberos ticket)
    QString user;         // SQL Server authentication only
    // Its login may carry the password though the server offers no encryption.
    bool allowUnencrypted = false;
    // The inventory's own password file for this server; empty: the run's password.
    QString passwordFile;
};

// An inventory file: one server per line,
// "SERVER [sql [USER [PASSWORDFILE]] | windows] [allow-unencrypted]", blank lines and lines
// starting with # ignored. Throws std::runtime_error naming the bad line.
std::vector<ServerTarget> readInventory(const QString& path, const QString& defaultUser);

// Which databases of a server a command works on: names (exact, case and all: a server
// with a case-sensitive collation may hold both Sales and SALES), wildcards (* and ?,
// case-insensitive) or every user database. The system databases are taken only when
// named exactly, never through a wildcard or --all-user-databases.
class DatabaseSelection {
  public:
    DatabaseSelection(QStringList patterns, bool allUserDatabases);
    static bool isSystemDatabase(const QString& name);
    // The server's databases chosen, in the server's order.
    QStringList choose(const QStringList& onServer) const;
    // The exact names asked for that the server does not have.
    QStringList missing(const QStringList& onServer) const;
    bool empty() const { return patterns_.isEmpty() && !allUser_; }
    // Whether the database was chosen by its exact name (tried whatever its state), or
    // only through a wildcard or --all-user-databases (passed over when not usable).
    bool named(const QString& name) const;

  private:
    QStringList patterns_;
    bool allUser_;
};

} // namespace cli
