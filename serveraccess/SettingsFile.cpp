#include "serveraccess/SettingsFile.h"

namespace serveraccess {

std::unique_ptr<QSettings> openSettingsFile() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("velkaro"), QStringLiteral("velkaro"));
}

} // namespace serveraccess
