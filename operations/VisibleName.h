#pragma once

#include "serveraccess/PackedStringList.h"

#include <QString>

namespace operations {

// A name from outside (a database, a table, an instance) as the operator is shown it:
// characters that cannot be seen, that turn the text's direction, or that look like
// Latin letters inside a Latin name are written as \u{XXXX}, so two different names
// never look alike. A backslash is doubled only when something was escaped. The name
// itself, as the server has it, is what the statements use.
QString visibleName(const QString& name);

// Every name as shown; when each shows as itself (nearly always), a copy that shares the
// names' text.
serveraccess::PackedStringList visibleNames(const serveraccess::PackedStringList& names);

} // namespace operations
