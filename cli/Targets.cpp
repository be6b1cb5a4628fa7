#include "cli/Targets.h"

#include "cli/Texts.h"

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
        return pattern == name;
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
        throw std::runtime_error(
            texts::InventoryUnreadable.arg(path, file.errorString()).toStdString());
    std::vector<ServerTarget> targets;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
        ServerTarget t{words[0], false, defaultUser, false, {}};
        if (words.size() > 1 && words.last().toLower() == u"allow-unencrypted") {
            t.allowUnencrypted = true;
            words.removeLast();
        }
        const QString mode = words.value(1).toLower();
        if (mode == u"windows" && words.size() == 2) {
            t.windows = true;
            t.user.clear();
        } else if (mode == u"sql" && words.size() <= 4) {
            if (words.size() >= 3)
                t.user = words[2];
            if (words.size() == 4)
                t.passwordFile = words[3];
        } else if (words.size() > 1) {
            throw std::runtime_error(
                texts::InventoryLine.arg(path).arg(lineNumber).arg(line).toStdString());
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

bool DatabaseSelection::named(const QString& name) const {
    return patterns_.contains(name);
}

QStringList DatabaseSelection::missing(const QStringList& onServer) const {
    QStringList absent;
    for (const QString& p : patterns_) {
        if (isWildcard(p))
            continue;
        const bool found = std::any_of(onServer.begin(), onServer.end(),
                                       [&p](const QString& n) { return p == n; });
        if (!found)
            absent << p;
    }
    return absent;
}

} // namespace cli
