#include "cli/PrometheusFile.h"

#include "cli/ServerWork.h"

#include <QSaveFile>
#include <functional>
#include <optional>

namespace cli {

namespace {

// A label value as the exposition format escapes it: backslash, double quote, line feed.
QString labelValue(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QString labels(const DatabaseResult& r) {
    QString out = QStringLiteral("server=\"%1\"").arg(labelValue(r.server));
    if (!r.database.isEmpty())
        out += QStringLiteral(",database=\"%1\"").arg(labelValue(r.database));
    return u'{' + out + u'}';
}

QString number(double v) {
    return QString::number(v, 'g', 15);
}

struct Family {
    const char* name;
    const char* type;
    const char* help;
    // Nothing: the result has no sample of this family.
    std::function<std::optional<double>(const DatabaseResult&)> value;
};

std::optional<double> secondsSinceEpoch(const repair::LastTime& t) {
    if (!t)
        return std::nullopt; // unknown: no sample rather than a false one
    if (t->isNull())
        return 0.0; // never
    return double(t->toMSecsSinceEpoch()) / 1000.0;
}

std::vector<Family> familiesFor(Command command) {
    using R = const DatabaseResult&;
    const auto perDatabase = [](R r) { return !r.database.isEmpty(); };
    std::vector<Family> families{
        {"velkaro_server_up", "gauge",
         "Whether the server could be reached and listed (1) or not (0).",
         [](R r) -> std::optional<double> {
             if (!r.database.isEmpty())
                 return std::nullopt;
             return 0.0;
         }},
    };
    if (command == Command::Status) {
        const auto fact = [](auto pick) {
            return [pick](R r) -> std::optional<double> {
                if (!r.facts)
                    return std::nullopt;
                return pick(*r.facts);
            };
        };
        using F = const repair::DatabaseFacts&;
        families.push_back({"velkaro_database_online", "gauge",
                            "Whether the database is ONLINE (1) or not (0).",
                            fact([](F f) -> std::optional<double> {
                                if (!f.state)
                                    return std::nullopt;
                                return *f.state == repair::DatabaseState::Online ? 1.0 : 0.0;
                            })});
        families.push_back({"velkaro_database_read_only", "gauge",
                            "Whether the database is read-only (1) or not (0).",
                            fact([](F f) -> std::optional<double> {
                                if (!f.readOnly)
                                    return std::nullopt;
                                return *f.readOnly ? 1.0 : 0.0;
                            })});
        families.push_back({"velkaro_database_size_megabytes", "gauge",
                            "Size of all the database's files in megabytes.",
                            fact([](F f) { return f.sizeMB; })});
        families.push_back({"velkaro_database_sessions", "gauge", "Other sessions in the database.",
                            fact([](F f) -> std::optional<double> {
                                if (!f.otherSessions)
                                    return std::nullopt;
                                return double(*f.otherSessions);
                            })});
        families.push_back({"velkaro_last_full_backup_timestamp_seconds", "gauge",
                            "When the last full backup finished (Unix time; 0: never).",
                            fact([](F f) { return secondsSinceEpoch(f.lastFullBackup); })});
        families.push_back({"velkaro_last_diff_backup_timestamp_seconds", "gauge",
                            "When the last differential backup finished (Unix time; 0: never).",
                            fact([](F f) { return secondsSinceEpoch(f.lastDiffBackup); })});
        families.push_back({"velkaro_last_log_backup_timestamp_seconds", "gauge",
                            "When the last log backup finished (Unix time; 0: never).",
                            fact([](F f) { return secondsSinceEpoch(f.lastLogBackup); })});
        families.push_back({"velkaro_last_good_check_timestamp_seconds", "gauge",
                            "When DBCC CHECKDB last ran without errors (Unix time; 0: never).",
                            fact([](F f) { return secondsSinceEpoch(f.lastGoodCheck); })});
        return families;
    }
    const auto ofDatabase = [perDatabase](auto pick) {
        return [perDatabase, pick](R r) -> std::optional<double> {
            if (!perDatabase(r))
                return std::nullopt;
            return pick(r);
        };
    };
    families.push_back({"velkaro_check_success", "gauge",
                        "Whether the check ran to its end (1) or not (0).",
                        ofDatabase([](R r) { return r.checked ? 1.0 : 0.0; })});
    families.push_back({"velkaro_errors_found", "gauge", "Consistency errors the check found.",
                        ofDatabase([](R r) -> std::optional<double> {
                            if (!r.checked)
                                return std::nullopt;
                            return double(r.found);
                        })});
    if (command == Command::Repair)
        families.push_back({"velkaro_errors_repaired", "gauge",
                            "Consistency errors the repair mended.",
                            ofDatabase([](R r) -> std::optional<double> {
                                if (!r.checked)
                                    return std::nullopt;
                                return double(r.fixed);
                            })});
    families.push_back({"velkaro_check_duration_seconds", "gauge",
                        "How long the check (or repair) took.",
                        ofDatabase([](R r) -> std::optional<double> {
                            if (!r.ended.isValid())
                                return std::nullopt;
                            return r.seconds;
                        })});
    families.push_back({"velkaro_check_timestamp_seconds", "gauge",
                        "When the check (or repair) ended (Unix time).",
                        ofDatabase([](R r) -> std::optional<double> {
                            if (!r.ended.isValid())
                                return std::nullopt;
                            return double(r.ended.toMSecsSinceEpoch()) / 1000.0;
                        })});
    return families;
}

} // namespace

QString prometheusText(Command command, const std::vector<DatabaseResult>& results) {
    // A server listed has a result per database; one that was not has its own result.
    std::vector<DatabaseResult> all = results;
    QStringList seen;
    for (const DatabaseResult& r : results)
        if (r.database.isEmpty())
            seen << r.server;
    for (const DatabaseResult& r : results)
        if (!r.database.isEmpty() && !seen.contains(r.server)) {
            seen << r.server;
            DatabaseResult up;
            up.server = r.server;
            up.code = AllHealthy;
            all.push_back(up);
        }
    QString out;
    for (const Family& f : familiesFor(command)) {
        QString samples;
        for (const DatabaseResult& r : all) {
            std::optional<double> v = f.value(r);
            if (QLatin1String(f.name) == QLatin1String("velkaro_server_up") && v)
                v = r.code == AllHealthy ? 1.0 : 0.0;
            if (v)
                samples += QLatin1String(f.name) + labels(r) + u' ' + number(*v) + u'\n';
        }
        if (samples.isEmpty())
            continue;
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(f.name), QLatin1String(f.help), QLatin1String(f.type)) +
               samples;
    }
    return out;
}

bool writePrometheusFile(const QString& path, Command command,
                         const std::vector<DatabaseResult>& results, QString* why) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    file.write(prometheusText(command, results).toUtf8());
    // The collector runs as another user: the file is read by it, never written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

} // namespace cli
