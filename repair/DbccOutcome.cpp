#include "repair/DbccOutcome.h"

#include <QRegularExpression>

namespace repair {

namespace {

// Message numbers of the summaries (SQL Server's sysmessages).
enum : int {
    FoundInDatabase = 8989,
    FoundInTable = 8990,
    FoundNotTied = 8954,
    FixedInDatabase = 8912,
    FixedInTable = 8949,
    FixedNotTied = 8950,
    MinimumRepairLevel = 8958,
    // Lines that complete the error before them (the data row or index row it concerns).
    DataRowDetail = 8955,
    IndexRowDetail = 8956,
    // FreeTDS's own: a character of a message it could not convert. The message it concerns
    // is shown as it came; the complaint is no verdict on the data.
    DriverConversion = 2403,
};

// The DBCC consistency and allocation errors, the ones REPAIR_REBUILD reports as mended by
// ending them with the repair note (docs/stand-in-facts.md §5): any other error ending so is
// not the repair's.
bool isConsistencyError(int n) {
    return (n >= 2500 && n <= 2599) || (n >= 7900 && n <= 7999) || (n >= 8900 && n <= 8999);
}

// "<command> found|fixed A allocation errors and B consistency errors ..."; the tool's
// connections ask for us_english, so the server writes its messages in English.
const QRegularExpression counts(
    QStringLiteral("(?:found|fixed) (-?\\d+) allocation errors and (-?\\d+) consistency errors"
                   "(?: in database '(.*)'| in table '(.*)' \\(object ID -?\\d+\\)|"
                   " not associated with any single object)"));

const QString repairedNote = QStringLiteral("The error has been repaired.");

// More errors than any database could hold: a count this large is not one.
constexpr qint64 MaxCount = qint64(1) << 48;

ObjectDamage& objectNamed(std::vector<ObjectDamage>& objects, const QString& name) {
    for (ObjectDamage& o : objects)
        if (o.object == name)
            return o;
    objects.push_back({name, 0, 0});
    return objects.back();
}

} // namespace

DbccOutcome readDbccOutcome(const std::vector<serveraccess::OdbcDiagnostic>& messages,
                            bool wholeDatabase) {
    DbccOutcome out;
    qint64 databaseFound = 0, databaseFixed = 0, tableFound = 0, tableFixed = 0;
    bool previousErrorMended = false;
    for (const serveraccess::OdbcDiagnostic& m : messages) {
        const int n = m.nativeError;
        const bool found = n == FoundInDatabase || n == FoundInTable || n == FoundNotTied;
        const bool fixed = n == FixedInDatabase || n == FixedInTable || n == FixedNotTied;
        if (found || fixed) {
            const QRegularExpressionMatch c = counts.match(m.text);
            if (!c.hasMatch())
                continue;
            bool allocationRead = false, consistencyRead = false;
            const qint64 allocation = c.captured(1).toLongLong(&allocationRead);
            const qint64 consistency = c.captured(2).toLongLong(&consistencyRead);
            if (!allocationRead || !consistencyRead || allocation < 0 || consistency < 0 ||
                allocation > MaxCount || consistency > MaxCount) {
                out.countsUnreadable = true;
                continue;
            }
            const qint64 errors = allocation + consistency;
            if (n == FoundInDatabase)
                databaseFound += errors;
            else if (n == FixedInDatabase)
                databaseFixed += errors;
            else if (n == FoundInTable || n == FoundNotTied)
                tableFound += errors;
            else
                tableFixed += errors;
            if (errors > 0) {
                const QString object = n == FoundInTable || n == FixedInTable ? c.captured(4)
                                       : n == FoundNotTied || n == FixedNotTied
                                           ? QStringLiteral("(database)")
                                           : QString();
                if (!object.isEmpty()) {
                    ObjectDamage& o = objectNamed(out.objects, object);
                    (found ? o.found : o.fixed) += errors;
                }
            }
            continue;
        }
        if (n == MinimumRepairLevel) {
            out.repairLevelTooLow = true;
            out.repairLevelAdvice = QString::number(n) + QStringLiteral(": ") + m.text;
            continue;
        }
        if (!serveraccess::isError(m) || n == DriverConversion)
            continue;
        if (n == DataRowDetail || n == IndexRowDetail) {
            if (!previousErrorMended)
                out.unmended << QString::number(n) + QStringLiteral(": ") + m.text;
            continue;
        }
        previousErrorMended = isConsistencyError(n) && m.text.trimmed().endsWith(repairedNote);
        if (previousErrorMended)
            continue; // mended by the repair itself
        out.unmended << QString::number(n) + QStringLiteral(": ") + m.text;
    }
    // CHECKDB's database summary covers its tables; the per-table checks have only theirs.
    out.found = wholeDatabase ? std::max(databaseFound, tableFound) : tableFound;
    out.fixed = wholeDatabase ? std::max(databaseFixed, tableFixed) : tableFixed;
    return out;
}

} // namespace repair
