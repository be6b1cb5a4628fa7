#pragma once

// The rule is shared with velkaro-cli's table, so it lives below both faces.
#include "operations/VisibleName.h"

namespace window {
using operations::visibleName;
using operations::visibleNames;
} // namespace window
