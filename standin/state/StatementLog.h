#pragma once

// Every login and every batch, in memory as typed entries and optionally appended to a file
// as one JSON object per line (flushed per line so a crash or a kill loses nothing).

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct LogEntry {
    enum class Kind { Login, Batch } kind = Kind::Batch;
    int conn = 0;
    std::string database; // the login's database, or the one the batch ran in
    std::string sql;      // a batch's text
    // A login's:
    std::string user;
    bool integrated = false;
    bool ok = false;
    std::string principal; // an integrated login's Kerberos principal
    std::string authError; // what GSS-API said when the token was refused

    std::string json() const; // the line the file holds
};

class StatementLog {
  public:
    explicit StatementLog(const std::string& path); // empty: memory only; throws if unopenable

    // An integrated login also names the client's Kerberos principal and, when its token
    // was refused, what GSS-API said (as a real server's error log would).
    void login(int conn, const std::string& user, bool integrated, const std::string& database,
               bool ok, const std::string& principal = {}, const std::string& authError = {});
    void batch(int conn, const std::string& database, const std::string& sql);
    std::vector<LogEntry> entries() const;
    std::vector<std::string> lines() const;

  private:
    void append(LogEntry entry);

    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::ofstream file_;
};

} // namespace standin
