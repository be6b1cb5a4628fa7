#include "cli/Targets.h"

#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

namespace cli {

namespace {

bool isWildcard(const QString& pattern) {
    return pattern.contains(u'*') || pattern.contains(u'?');
}

bool matches(const QString& pattern, const QString& name) {
    if (!isWildcard(pattern))
        return pattern.compare(name, Qt::CaseInsensitive) == 0;
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                    pattern, QRegularExpression::UnanchoredWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(name);
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == name.size();
}

} // namespace

std::vector<ServerTarget> readInventory(const QString& path, const QString& defaultUser) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error(QStringLiteral("无法读取服务器清单 %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    std::vector<ServerTarget> targets;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
        ServerTarget t{words[0], false, defaultUser};
        if (words.size() > 1 && words.last().toLower() == u"allow-unencrypted") {
            t.allowUnencrypted = true;
            words.removeLast();
        }
        const QString mode = words.value(1).toLower();
        if (mode == u"windows" && words.size() == 2) {
            t.windows = true;
            t.user.clear();
        } else if (mode == u"sql" && words.size() <= 3) {
            if (words.size() == 3)
                t.user = words[2];
        } else if (words.size() > 1) {
            throw std::runtime_error(QStringLiteral("服务器清单 %1 第 %2 行无法识别: %3")
                                         .arg(path)
                                         .arg(lineNumber)
                                         .arg(line)
                                         .toStdString());
        }
        targets.push_back(std::move(t));
    }
    return targets;
}

DatabaseSelection::DatabaseSelection(QStringList patterns, bool allUserDatabases)
    : patterns_(std::move(patterns)), allUser_(allUserDatabases) {}

bool DatabaseSelection::isSystemDatabase(const QString& name) {
    for (const char* system : {"master", "tempdb", "model", "msdb"})
        if (name.compare(QLatin1String(system), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList DatabaseSelection::choose(const QStringList& onServer) const {
    QStringList chosen;
    for (const QString& name : onServer) {
        bool take = false;
        for (const QString& p : patterns_) {
            // A system database only by its own name.
            if (matches(p, name) && (!isSystemDatabase(name) || !isWildcard(p)))
                take = true;
        }
        if (allUser_ && !isSystemDatabase(name))
            take = true;
        if (take)
            chosen << name;
    }
    return chosen;
}

QStringList DatabaseSelection::missing(const QStringList& onServer) const {
    QStringList absent;
    for (const QString& p : patterns_) {
        if (isWildcard(p))
            continue;
        const bool found = std::any_of(onServer.begin(), onServer.end(), [&p](const QString& n) {
            return p.compare(n, Qt::CaseInsensitive) == 0;
        });
        if (!found)
            absent << p;
    }
    return absent;
}

} // namespace cli
