#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace serveraccess {

// A data source in this process's own odbc.ini, for one connection attempt; gone
// again with the object. The file lives in a private directory (mode 0700) that
// prepare() creates and names to unixODBC through ODBCINI. Only driver, server, port,
// database and protocol settings are ever written: never a user name or a password.
class PrivateDataSource {
  public:
    // At start-up, on the main thread before any other thread reads the environment:
    // removes the directories that killed processes left behind, creates this process's
    // own and sets ODBCINI. Later calls do nothing; without one the first data source
    // does it.
    static void prepare();
    // This process's private directory (prepared if it is not yet); throws ConnectRefused
    // when it cannot be made.
    static QString directoryPath();
    // The directory goes now (for an exit that skips destructors).
    static void discard();
    // Replaces a file of the private directory whole (a reader sees the old or the new
    // text); an empty string when it went, else why not.
    static QString replaceFile(const QString& path, const QByteArray& text);

    // Throws ConnectRefused when the file cannot be written.
    explicit PrivateDataSource(const std::vector<std::pair<QString, QString>>& entries);
    ~PrivateDataSource();
    PrivateDataSource(const PrivateDataSource&) = delete;
    PrivateDataSource& operator=(const PrivateDataSource&) = delete;

    // The name to hand to SQLConnect (unixODBC takes at most 32 characters).
    const QString& name() const { return name_; }

  private:
    QString name_;
};

} // namespace serveraccess
