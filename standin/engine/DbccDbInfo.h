#pragma once

// DBCC DBINFO [(database)] [WITH TABLERESULTS, NO_INFOMSGS]: the database's boot page. With
// TABLERESULTS its fields come as a result set of ParentObject, Object, Field and VALUE, among
// them dbi_dbccLastKnownGood, the end of the last CHECKDB that found nothing (SQL Server 2005
// on; 1900-01-01 00:00:00.000 when there was none). Without it nothing but the closing message
// comes, as the dump goes to the error log unless trace flag 3604 is on.

#include "standin/engine/Messages.h"
#include "standin/protocol/TokenWriter.h"
#include "standin/sql/SqlParser.h"
#include "standin/state/ServerState.h"

#include <optional>

namespace standin {

class DbccDbInfo {
  public:
    DbccDbInfo(const ServerState& state, const Session& session, TokenWriter& out,
               msg::Raise raise);

    // The rows written, if a result set went out.
    std::optional<uint64_t> run(const DbccStatement& s);

  private:
    const ServerState& state_;
    const Session& session_;
    TokenWriter& out_;
    msg::Raise raise_;
};

} // namespace standin
