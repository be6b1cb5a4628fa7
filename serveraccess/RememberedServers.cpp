#include "serveraccess/RememberedServers.h"

#include "serveraccess/SettingsFile.h"

#include <QSettings>
#include <algorithm>

namespace serveraccess {

namespace {

const QString Group = QStringLiteral("servers");
const QString NameKey = QStringLiteral("name");
const QString AuthenticationKey = QStringLiteral("authentication");
const QString Windows = QStringLiteral("windows");
const QString SqlServer = QStringLiteral("sql");

bool sameServer(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

RememberedServers::RememberedServers() : settings_(openSettingsFile()) {}

RememberedServers::RememberedServers(const QString& file)
    : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

RememberedServers::~RememberedServers() = default;

std::vector<RememberedServer> RememberedServers::servers() const {
    std::vector<RememberedServer> found;
    const int n = settings_->beginReadArray(Group);
    for (int i = 0; i < n; ++i) {
        settings_->setArrayIndex(i);
        const QString name = settings_->value(NameKey).toString().trimmed();
        if (name.isEmpty() || std::any_of(found.begin(), found.end(),
                                          [&](const auto& s) { return sameServer(s.name, name); }))
            continue;
        found.push_back({name, settings_->value(AuthenticationKey).toString() == Windows
                                   ? Authentication::Windows
                                   : Authentication::SqlServer});
    }
    settings_->endArray();
    return found;
}

std::optional<Authentication> RememberedServers::authenticationFor(const QString& name) const {
    for (const RememberedServer& s : servers()) {
        if (sameServer(s.name, name.trimmed()))
            return s.authentication;
    }
    return std::nullopt;
}

void RememberedServers::remember(const QString& name, Authentication authentication) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    std::vector<RememberedServer> all = servers();
    std::erase_if(all, [&](const RememberedServer& s) { return sameServer(s.name, trimmed); });
    all.insert(all.begin(), {trimmed, authentication});
    if (all.size() > MaxRemembered)
        all.resize(MaxRemembered);
    store(all);
}

void RememberedServers::store(const std::vector<RememberedServer>& servers) {
    settings_->remove(Group);
    settings_->beginWriteArray(Group, static_cast<int>(servers.size()));
    for (int i = 0; i < static_cast<int>(servers.size()); ++i) {
        settings_->setArrayIndex(i);
        settings_->setValue(NameKey, servers[i].name);
        settings_->setValue(AuthenticationKey, servers[i].authentication == Authentication::Windows
                                                   ? Windows
                                                   : SqlServer);
    }
    settings_->endArray();
    settings_->sync();
}

} // namespace serveraccess
