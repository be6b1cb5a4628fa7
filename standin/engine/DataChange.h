#pragma once

// Which statements change data: the repair statements (ALTER DATABASE, sp_dboption with a
// value, DBCC CHECKDB and CHECKTABLE with a repair option, and those run through
// sp_MSforeachtable or EXEC). A session whose link goes while one of them runs is rolled
// back before it lets go of the database it works on (docs/stand-in-facts.md, "A session
// cut off in the middle").

#include "standin/base/CodePage.h"
#include "standin/sql/SqlParser.h"
#include "standin/state/ServerState.h"

#include <optional>
#include <string>

namespace standin {

// The database the statement changes, as the catalogue spells it where it has it; nullopt
// when it changes none. `current` is the session's database.
std::optional<std::string> changedDatabase(const Statement& s, const ServerState& state,
                                           const std::string& current, const CodePage* codePage);
// The same for the first statement of a batch that changes data.
std::optional<std::string> changedDatabase(const std::string& batch, const ServerState& state,
                                           const std::string& current, const CodePage* codePage);

} // namespace standin
