#include "standin/engine/SpDboption.h"

#include "standin/base/Text.h"

#include <array>

namespace standin {

SpDboption::SpDboption(ServerState& state, Session& session, TokenWriter& out, msg::Raise raise)
    : state_(state), session_(session), out_(out), raise_(std::move(raise)) {}

int SpDboption::run(const std::vector<ProcArgument>& args, int line) {
    static const std::array<const char*, 16> options = {"ANSI null default",
                                                        "ANSI nulls",
                                                        "ANSI padding",
                                                        "ANSI warnings",
                                                        "arithabort",
                                                        "auto create statistics",
                                                        "auto update statistics",
                                                        "autoclose",
                                                        "autoshrink",
                                                        "concat null yields null",
                                                        "cursor close on commit",
                                                        "db chaining",
                                                        "dbo use only",
                                                        "default to local cursor",
                                                        "merge publish",
                                                        "single user"};
    std::optional<std::string> db, opt, value;
    size_t position = 0;
    for (const ProcArgument& a : args) {
        std::optional<std::string> v;
        if (!(a.value.is("default") || a.value.is("null")))
            v = a.value.text;
        std::string name = foldCase(a.name);
        if (name.empty())
            name = position == 0   ? "@dbname"
                   : position == 1 ? "@optname"
                   : position == 2 ? "@optvalue"
                                   : "@reserved";
        ++position;
        if (name == "@dbname")
            db = v;
        else if (name == "@optname")
            opt = v;
        else if (name == "@optvalue")
            value = v;
        else if (name != "@reserved") {
            raise_(msg::notAParameter(a.name, "sp_dboption", line));
            return 1;
        }
    }
    if (position > 4) {
        raise_(msg::tooManyArguments("sp_dboption"));
        return 1;
    }
    if (!db) {
        out_.colMetadata({{"Settable database options:", ColumnType::VarChar, 35, true}});
        for (const char* o : options) {
            out_.beginRow();
            out_.varcharValue(std::string_view(o));
        }
        out_.done(token::DoneInProc, done::More | done::Count, curcmd::Select, options.size());
        return 0;
    }
    auto canonical = state_.canonicalName(*db);
    if (!canonical) {
        raise_(msg::dboptionNoDatabase(*db, state_.server().major()));
        raise_(msg::blankLine("sp_dboption"));
        availableDatabases();
        return 1;
    }
    const std::optional<DatabaseAccess> access = state_.userAccess(*canonical);
    const bool single = access == DatabaseAccess::SingleUser;
    const bool restricted = access == DatabaseAccess::RestrictedUser;
    if (!opt) {
        out_.colMetadata({{"The following options are set:", ColumnType::VarChar, 35, true}});
        std::vector<std::string> set = {"auto create statistics", "auto update statistics"};
        if (restricted)
            set.push_back("dbo use only");
        if (single)
            set.push_back("single user");
        for (const auto& o : set) {
            out_.beginRow();
            out_.varcharValue(o);
        }
        out_.done(token::DoneInProc, done::More | done::Count, curcmd::Select, set.size());
        return 0;
    }
    // Any unique part of an option name selects it; an exact name always wins.
    std::vector<std::string> hits;
    for (const char* o : options) {
        if (equalsNoCase(o, *opt)) {
            hits = {o};
            break;
        }
        if (containsNoCase(o, *opt))
            hits.push_back(o);
    }
    if (hits.empty()) {
        raise_(msg::dboptionUnknownOption(*opt));
        return 1;
    }
    if (hits.size() > 1) {
        raise_(msg::dboptionNotUnique(*opt));
        return 1;
    }
    const std::string option = hits[0];
    if (!value) {
        out_.colMetadata({{"OptionName", ColumnType::VarChar, 35, true},
                          {"CurrentSetting", ColumnType::VarChar, 3, true}});
        out_.beginRow();
        out_.varcharValue(option);
        const bool on = option == "single user"    ? single
                        : option == "dbo use only" ? restricted
                                                   : option == "auto create statistics" ||
                                                         option == "auto update statistics";
        out_.varcharValue(on ? "ON" : "OFF");
        out_.done(token::DoneInProc, done::More | done::Count, curcmd::Select, 1);
        return 0;
    }
    const std::string v = foldCase(*value);
    if (v != "true" && v != "false" && v != "on" && v != "off") {
        raise_(msg::dboptionUsage());
        return 1;
    }
    if (state_.sameName(*canonical, "master")) {
        raise_(msg::dboptionMaster(option));
        return 1;
    }
    if (option != "single user" && option != "dbo use only")
        return 0; // the other options change nothing this tool looks at
    // Both run ALTER DATABASE ... WITH NO_WAIT: SINGLE_USER or RESTRICTED_USER to set the
    // option, MULTI_USER to clear it when it is set.
    const bool on = v == "true" || v == "on";
    const DatabaseAccess mode =
        option == "single user" ? DatabaseAccess::SingleUser : DatabaseAccess::RestrictedUser;
    if (!on && access != mode)
        return 0;
    AccessOutcome r =
        state_.setAccess(session_, *canonical, on ? mode : DatabaseAccess::MultiUser, false);
    if (r.status != AccessOutcome::Ok) {
        // The procedure's own ALTER DATABASE ... WITH NO_WAIT failed.
        ServerMessage busy = r.status == AccessOutcome::SingleUserTaken
                                 ? msg::singleUserTaken(r.database)
                                 : msg::othersUsingDatabase(r.database);
        busy.procName = "sp_dboption";
        ServerMessage failed = msg::alterFailed();
        failed.procName = "sp_dboption";
        raise_(busy);
        raise_(failed);
        raise_(msg::dboptionFailed());
        return 1;
    }
    return 0;
}

void SpDboption::availableDatabases() {
    out_.colMetadata({{"Available databases:", ColumnType::NVarChar, 256, true}});
    const auto rows = state_.sysdatabases();
    for (const auto& r : rows) {
        out_.beginRow();
        out_.nvarcharValue(r.name);
    }
    out_.done(token::DoneInProc, done::More | done::Count, curcmd::Select, rows.size());
}

} // namespace standin
