#pragma once

#include <QSettings>
#include <memory>

namespace serveraccess {

// The program's one settings file, the operator's own: the servers connected to before
// and the administrator's choices (README).
std::unique_ptr<QSettings> openSettingsFile();

} // namespace serveraccess
