#pragma once

// What DBCC CHECKDB reports on 2005 and later besides the user's tables: the Service Broker
// metadata checks (8997) and the system base tables, each with its two lines
// (docs/stand-in-facts.md, "DBCC output of real size").

#include "standin/engine/Messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct SystemBaseTable {
    std::string name; // qualified, "sys.sysrscols"
    int64_t rows = 0;
    int64_t pages = 0;
};

// The 8997 lines of a new database's Service Broker metadata; none before 2005.
std::vector<ServerMessage> serviceBrokerChecks(int major);
// The system base tables CHECKDB walks before the user's tables; none before 2005.
const std::vector<SystemBaseTable>& systemBaseTables(int major);

} // namespace standin
