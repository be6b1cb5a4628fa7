#include "standin/state/StatementLog.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace standin {

std::string LogEntry::json() const {
    nlohmann::ordered_json j;
    j["conn"] = conn;
    if (kind == Kind::Login) {
        j["event"] = "login";
        j["user"] = user;
        j["integrated"] = integrated;
        if (!principal.empty())
            j["principal"] = principal;
        j["database"] = database;
        j["ok"] = ok;
        if (!authError.empty())
            j["auth_error"] = authError;
    } else {
        j["db"] = database;
        j["sql"] = sql;
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StatementLog::StatementLog(const std::string& path) {
    if (path.empty())
        return;
    file_.open(path, std::ios::app | std::ios::binary);
    if (!file_)
        throw std::runtime_error("cannot open log file " + path);
}

void StatementLog::login(int conn, const std::string& user, bool integrated,
                         const std::string& database, bool ok, const std::string& principal,
                         const std::string& authError) {
    LogEntry e;
    e.kind = LogEntry::Kind::Login;
    e.conn = conn;
    e.user = user;
    e.integrated = integrated;
    e.database = database;
    e.ok = ok;
    e.principal = principal;
    e.authError = authError;
    append(std::move(e));
}

void StatementLog::batch(int conn, const std::string& database, const std::string& sql) {
    LogEntry e;
    e.conn = conn;
    e.database = database;
    e.sql = sql;
    append(std::move(e));
}

std::vector<LogEntry> StatementLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> StatementLog::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const LogEntry& e : entries_)
        out.push_back(e.json());
    return out;
}

void StatementLog::append(LogEntry entry) {
    std::lock_guard lock(mutex_);
    if (file_.is_open()) {
        file_ << entry.json() << '\n';
        file_.flush();
    }
    entries_.push_back(std::move(entry));
}

} // namespace standin
