#pragma once

#include <QString>

namespace window {

// The text the application-wide error display shows for an error: a full stop
// is appended when the last character sorts above "." (so "...!" or "...)"
// stay as they are, while a letter, digit or Chinese character gets one).
QString errorDisplayText(const QString& errorText);

} // namespace window
