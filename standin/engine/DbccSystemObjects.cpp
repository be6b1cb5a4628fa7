#include "standin/engine/DbccSystemObjects.h"

namespace standin {

std::vector<ServerMessage> serviceBrokerChecks(int major) {
    if (major < 9)
        return {};
    // Conversation priorities came with 2008.
    std::vector<std::pair<int, std::string>> lines = {
        {9675, "Message Types analyzed: 14."},
        {9676, "Service Contracts analyzed: 6."},
        {9667, "Services analyzed: 3."},
        {9668, "Service Queues analyzed: 3."},
        {9669, "Conversation Endpoints analyzed: 0."},
        {9674, "Conversation Groups analyzed: 0."},
        {9670, "Remote Service Bindings analyzed: 0."}};
    if (major >= 10)
        lines.emplace_back(9605, "Conversation Priorities analyzed: 0.");
    std::vector<ServerMessage> out;
    for (const auto& [number, text] : lines)
        out.push_back(msg::serviceBrokerCheck(number, text));
    return out;
}

const std::vector<SystemBaseTable>& systemBaseTables(int major) {
    // 2005 named the rowset columns' table differently; the rest is common to 2005 and later.
    static const std::vector<SystemBaseTable> none;
    static const std::vector<SystemBaseTable> common = {
        {"sys.sysrowsets", 125, 1},      {"sys.sysallocunits", 137, 2},
        {"sys.sysfiles1", 2, 1},         {"sys.syshobtcolumns", 805, 9},
        {"sys.syshobts", 125, 1},        {"sys.sysftinds", 0, 0},
        {"sys.sysserefs", 137, 1},       {"sys.sysowners", 14, 1},
        {"sys.sysdbreg", 0, 0},          {"sys.sysprivs", 135, 1},
        {"sys.sysschobjs", 2063, 32},    {"sys.syscolpars", 727, 15},
        {"sys.sysnsobjs", 1, 1},         {"sys.syscerts", 0, 0},
        {"sys.sysxprops", 0, 0},         {"sys.sysscalartypes", 34, 1},
        {"sys.systypedsubobjs", 0, 0},   {"sys.sysidxstats", 289, 4},
        {"sys.sysiscols", 486, 3},       {"sys.sysbinobjs", 23, 1},
        {"sys.sysobjvalues", 120, 19},   {"sys.sysclsobjs", 16, 1},
        {"sys.sysrowsetrefs", 0, 0},     {"sys.sysremsvcbinds", 0, 0},
        {"sys.sysxmitqueue", 0, 0},      {"sys.sysrts", 1, 1},
        {"sys.sysconvgroup", 0, 0},      {"sys.sysdesend", 0, 0},
        {"sys.sysdercv", 0, 0},          {"sys.syssingleobjrefs", 142, 1},
        {"sys.sysmultiobjrefs", 107, 1}, {"sys.sysguidrefs", 0, 0},
        {"sys.syscompfragments", 0, 0},  {"sys.sysftstops", 0, 0},
        {"sys.sysqnames", 91, 1},        {"sys.sysxmlcomponent", 99, 1},
        {"sys.sysxmlfacet", 112, 1},     {"sys.sysxmlplacement", 17, 1},
        {"sys.sysobjkeycrypts", 0, 0},   {"sys.sysasymkeys", 0, 0},
        {"sys.syssqlguides", 0, 0},      {"sys.sysbinsubobjs", 3, 1}};
    static const std::vector<SystemBaseTable> from2005 = [] {
        std::vector<SystemBaseTable> t = {{"sys.sysrowsetcolumns", 805, 9}};
        t.insert(t.end(), common.begin(), common.end());
        return t;
    }();
    static const std::vector<SystemBaseTable> from2008 = [] {
        std::vector<SystemBaseTable> t = {{"sys.sysrscols", 805, 9}};
        t.insert(t.end(), common.begin(), common.end());
        t.push_back({"sys.syssoftobjrefs", 0, 0});
        t.push_back({"sys.syspriorities", 0, 0});
        t.push_back({"sys.sysaudacts", 0, 0});
        return t;
    }();
    return major < 9 ? none : major == 9 ? from2005 : from2008;
}

} // namespace standin
