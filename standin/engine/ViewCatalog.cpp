#include "standin/engine/ViewCatalog.h"

#include "standin/base/Text.h"
#include "standin/engine/BackupSetView.h"
#include "standin/engine/DatabasesView.h"
#include "standin/engine/FilesView.h"
#include "standin/engine/RequestsView.h"
#include "standin/engine/SessionsView.h"
#include "standin/engine/SqlTextView.h"
#include "standin/engine/SysDatabasesView.h"
#include "standin/engine/SysProcessesView.h"
#include "standin/engine/SysSchemasView.h"
#include "standin/engine/SysTablesView.h"

namespace standin {

int CatalogView::columnIndex(const std::string& name) const {
    const auto& cols = columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (equalsNoCase(cols[i].name, name))
            return static_cast<int>(i);
    return -1;
}

namespace {

// The bytes of a binary constant's text (0x...); nothing when it is not one.
std::optional<std::string> binaryBytes(const SqlToken& token) {
    if (token.kind != SqlToken::Binary)
        return std::nullopt;
    std::string hex = token.text.substr(2);
    if (hex.size() % 2)
        hex.insert(0, "0");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The database a three- or four-part name is in (the catalogue's spelling); the session's
// own for a shorter one.
std::optional<std::string> databaseOf(const MultiPartName& name, const ViewContext& context) {
    const auto& parts = name.parts;
    if (parts.size() == 4 && !equalsNoCase(parts[0], context.state.server().host))
        return std::nullopt;
    if (parts.size() >= 3 && !parts[parts.size() - 3].empty())
        return context.state.canonicalName(parts[parts.size() - 3]);
    return context.state.currentDatabase(context.session);
}

} // namespace

std::unique_ptr<CatalogView> openView(const MultiPartName& name, const ViewContext& context,
                                      const std::optional<std::vector<SqlToken>>& arguments) {
    const auto& parts = name.parts;
    const ServerConfig& sv = context.state.server();
    const bool modern = sv.version.hasDynamicViews();
    const std::string& object = parts.back();
    const std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    if (equalsNoCase(object, "dm_exec_sql_text")) {
        // A function: only called, with one handle, in schema sys.
        if (!modern || !equalsNoCase(schema, "sys") || !arguments || arguments->size() != 1)
            return nullptr;
        const std::optional<std::string> handle = binaryBytes(arguments->front());
        if (!handle || !databaseOf(name, context))
            return nullptr;
        return std::make_unique<SqlTextView>(context, *handle);
    }
    if (arguments)
        return nullptr;
    if (equalsNoCase(object, "tables") || equalsNoCase(object, "schemas")) {
        if (!modern || !equalsNoCase(schema, "sys"))
            return nullptr;
        const std::optional<std::string> db = databaseOf(name, context);
        if (!db || db->empty())
            return nullptr;
        if (equalsNoCase(object, "tables"))
            return std::make_unique<SysTablesView>(context, *db);
        return std::make_unique<SysSchemasView>(context, *db);
    }
    if (parts.size() == 4 && !equalsNoCase(parts[0], sv.host))
        return nullptr;
    // Server-wide catalogue views, in schema sys of every database.
    if (equalsNoCase(object, "databases") || equalsNoCase(object, "master_files")) {
        if (!modern || !equalsNoCase(schema, "sys"))
            return nullptr;
        const std::optional<std::string> db = databaseOf(name, context);
        if (!db || db->empty())
            return nullptr;
        if (equalsNoCase(object, "databases"))
            return std::make_unique<DatabasesView>(context);
        return std::make_unique<FilesView>(context, FilesView::Kind::MasterFiles);
    }
    // master's table on SQL Server 2000, a compatibility view in master later.
    if (equalsNoCase(object, "sysaltfiles")) {
        const std::optional<std::string> db = databaseOf(name, context);
        const bool schemaOk = schema.empty() || equalsNoCase(schema, "dbo") ||
                              (modern && equalsNoCase(schema, "sys"));
        if (!schemaOk || !db || !context.state.sameName(*db, "master"))
            return nullptr;
        return std::make_unique<FilesView>(context, FilesView::Kind::SysAltFiles);
    }
    // The backup history lives in msdb.
    if (equalsNoCase(object, "backupset")) {
        const std::optional<std::string> db = databaseOf(name, context);
        if (!(schema.empty() || equalsNoCase(schema, "dbo")) || !db ||
            !context.state.sameName(*db, "msdb"))
            return nullptr;
        return std::make_unique<BackupSetView>(context);
    }
    const bool dynamic =
        equalsNoCase(object, "dm_exec_sessions") || equalsNoCase(object, "dm_exec_requests");
    const bool compatibility =
        equalsNoCase(object, "sysdatabases") || equalsNoCase(object, "sysprocesses");
    if (!dynamic && !compatibility)
        return nullptr;

    bool known = false;
    if (dynamic) // only in schema sys, which SQL Server 2000 does not have
        known = modern && equalsNoCase(schema, "sys");
    else
        known = schema.empty() || equalsNoCase(schema, "dbo") ||
                (modern && equalsNoCase(schema, "sys"));
    if (known && parts.size() >= 3) {
        const std::string& db = parts[parts.size() - 3];
        known = modern ? context.state.canonicalName(db).has_value()
                       : context.state.sameName(db, "master");
    } else if (known && !modern) {
        // A table of master only before 2005.
        known = context.state.sameName(context.state.currentDatabase(context.session), "master");
    }
    if (known && parts.size() == 4)
        known = equalsNoCase(parts[0], sv.host);
    if (!known)
        return nullptr;

    if (equalsNoCase(object, "sysdatabases"))
        return std::make_unique<SysDatabasesView>(context);
    if (equalsNoCase(object, "sysprocesses"))
        return std::make_unique<SysProcessesView>(context);
    if (equalsNoCase(object, "dm_exec_sessions"))
        return std::make_unique<SessionsView>(context);
    return std::make_unique<RequestsView>(context);
}

} // namespace standin
