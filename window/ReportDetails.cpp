#include "window/ReportDetails.h"

#include "repair/RepairVerdict.h"
#include "window/Texts.h"
#include "window/VisibleName.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace window {

namespace details {

namespace {

// "REPAIR_ALLOW_DATA_LOSS is the minimum repair level for the errors found by DBCC ...".
constexpr int MinimumRepairIsDataLoss = 8958;

QString counts(const repair::DbccOutcome& d) {
    if (d.found == 0)
        return texts::NoErrorsFound;
    return texts::ErrorsFoundFixed.arg(d.found).arg(d.fixed);
}

void appendObjects(QString& out, const repair::DbccOutcome& d) {
    for (const repair::ObjectDamage& o : d.objects)
        // One pass of arg: a name holding "%1" is never read as a placeholder.
        out += texts::ObjectDamage.arg(o.object == u"(database)" ? texts::NoObject
                                                                 : visibleName(o.object),
                                       QString::number(o.found), QString::number(o.fixed));
}

// The statement's messages, each once: those listed above them (the errors left unmended,
// the server's repair-level advice) are not repeated.
void appendMessages(QString& out, const repair::StatementRecord& s,
                    const QSet<QString>& listedAbove) {
    int shown = 0;
    size_t notShown = 0;
    for (const serveraccess::OdbcDiagnostic& m : s.messages) {
        const QString line = QString::number(m.nativeError) + QStringLiteral(": ") + m.text;
        if (listedAbove.contains(line))
            continue;
        if (shown == MessagesShown) {
            ++notShown;
            continue;
        }
        out += QStringLiteral("    ") + line + u'\n';
        ++shown;
    }
    if (notShown > 0)
        out += texts::MessagesNotShown.arg(notShown);
    if (s.messages.empty() && s.error)
        out += QStringLiteral("    %1\n").arg(s.error->text);
}

// The login the server named, as in "Login failed for user 'CONTOSO\\user1'.".
QString windowsLoginRefused(const QString& reason) {
    static const QRegularExpression named(QStringLiteral("Login failed for user '(.+)'"));
    const QRegularExpressionMatch m = named.match(reason);
    const QString login = m.hasMatch() ? m.captured(1) : texts::UnknownLogin;
    return texts::WindowsLoginRefused.arg(login);
}

QString kerberosProblem(const serveraccess::KerberosFinding& k) {
    using Problem = serveraccess::KerberosFinding::Problem;
    const QString spn = k.servicePrincipal.isEmpty() ? texts::SpnPlaceholder : k.servicePrincipal;
    switch (k.problem) {
    case Problem::NoTicket:
        return texts::NoKerberosTicket;
    case Problem::TicketExpired:
        return texts::KerberosTicketExpired.arg(
            k.clientPrincipal.isEmpty() ? QString()
                                        : QStringLiteral(" (%1)").arg(k.clientPrincipal));
    case Problem::ServiceUnknown:
        return texts::KerberosServiceUnknown.arg(spn);
    case Problem::KdcUnreachable:
        return texts::KdcUnreachable.arg(spn);
    case Problem::Other:
    case Problem::None:
        break;
    }
    return texts::NoKerberosTicketFor.arg(spn);
}

QString when(const repair::LastTime& t) {
    if (!t)
        return texts::FactsUnknown;
    if (t->isNull())
        return texts::FactsNever;
    const QString shown = t->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const qint64 days = t->daysTo(QDateTime::currentDateTimeUtc());
    return days < 1 ? texts::FactsTimeToday.arg(shown)
                    : texts::FactsTime.arg(shown, QString::number(days));
}

// No full backup within a week, or none known: said plainly beside any advice to restore.
bool noRecentBackup(const repair::RepairReport& report) {
    if (!report.factsBefore)
        return false;
    const repair::LastTime& full = report.factsBefore->lastFullBackup;
    return !full || full->isNull() || full->daysTo(QDateTime::currentDateTimeUtc()) > 7;
}

void appendFacts(QString& out, const repair::DatabaseFacts& f) {
    out += texts::FactsHeading;
    out += texts::FactsState.arg(f.state ? repair::stateKeyword(*f.state) : texts::FactsUnknown,
                                 f.userAccess ? repair::userAccessKeyword(*f.userAccess)
                                              : texts::FactsUnknown);
    out += texts::FactsFullBackup.arg(when(f.lastFullBackup));
    out += texts::FactsDiffBackup.arg(when(f.lastDiffBackup));
    out += texts::FactsLogBackup.arg(when(f.lastLogBackup));
    out += texts::FactsLastGoodCheck.arg(when(f.lastGoodCheck));
    out += texts::FactsSessions.arg(f.otherSessions ? QString::number(*f.otherSessions)
                                                    : texts::FactsUnknown);
}

QString checkName(repair::RepairStep step) {
    return step == repair::RepairStep::CheckDatabase ? QStringLiteral("DBCC CHECKDB")
                                                     : texts::CheckTablesName;
}

} // namespace

QString verdictLine(const repair::RepairReport& report) {
    using Kind = repair::RepairVerdict::Kind;
    const repair::RepairVerdict v = repair::repairVerdict(report);
    switch (v.kind) {
    case Kind::Healthy:
        return texts::VerdictHealthy;
    case Kind::Mended:
        return texts::VerdictMended.arg(v.found);
    case Kind::DamageLeft:
        return v.found > v.fixed ? texts::VerdictDamageLeft.arg(v.found).arg(v.found - v.fixed)
                                 : texts::VerdictDamageLeftUncounted;
    case Kind::Busy:
        return texts::VerdictBusy;
    case Kind::CouldNotCheck:
        return v.linkLost     ? texts::VerdictLinkLost
               : v.reason > 0 ? texts::VerdictCouldNotCheck.arg(v.reason)
                              : texts::VerdictCouldNotCheckUnnumbered;
    case Kind::Cancelled:
        return texts::VerdictCancelled;
    case Kind::Failed:
        break;
    }
    return v.linkLost     ? texts::VerdictLinkLostAtEnd
           : v.reason > 0 ? texts::VerdictNotBackToMultiUser.arg(v.reason)
                          : texts::VerdictFailed;
}

QString repair(const repair::RepairReport& report) {
    using repair::StatementRecord;
    QString out = verdictLine(report) + u'\n';
    out += texts::ReportDatabase.arg(visibleName(report.database));
    if (report.serverVersion)
        out += texts::ReportServerVersion.arg(report.serverVersion->text);
    if (report.notStarted)
        out += texts::RepairNotStarted.arg(*report.notStarted);
    if (report.heldElsewhere)
        out += texts::HeldElsewhere;
    else if (report.outcome == repair::RepairOutcome::Repaired && report.factsBefore &&
             report.factsBefore->userAccess)
        out +=
            texts::AccessModeKept.arg(repair::userAccessKeyword(*report.factsBefore->userAccess));
    for (const StatementRecord& s : report.statements) {
        if (s.purpose == StatementRecord::Purpose::Run && s.dbcc) {
            out += checkName(s.step) + QStringLiteral(": ") + counts(*s.dbcc) + u'\n';
            appendObjects(out, *s.dbcc);
        }
    }
    if (const StatementRecord* failed = report.failedStatement()) {
        out += texts::FailedStep.arg(texts::stepDescription(failed->step));
        out += texts::SentStatement.arg(failed->sql);
        if (failed->result == StatementRecord::Result::LinkLost)
            out += texts::LinkLost;
        QSet<QString> listedAbove;
        if (failed->dbcc && !failed->dbcc->unmended.isEmpty()) {
            out += texts::Unmended;
            for (const QString& e : failed->dbcc->unmended) {
                out += QStringLiteral("    ") + e + u'\n';
                listedAbove.insert(e);
            }
        }
        // A real check's closing advice comes after hundreds of lines the list below cuts off.
        if (failed->dbcc && !failed->dbcc->repairLevelAdvice.isEmpty()) {
            out += QStringLiteral("    ") + failed->dbcc->repairLevelAdvice + u'\n';
            listedAbove.insert(failed->dbcc->repairLevelAdvice);
        }
        out += texts::ServerMessages;
        appendMessages(out, *failed, listedAbove);
        if (std::any_of(failed->messages.begin(), failed->messages.end(),
                        [](const serveraccess::OdbcDiagnostic& m) {
                            return m.nativeError == MinimumRepairIsDataLoss;
                        }))
            out += QStringLiteral("\n") + texts::DataLossRepairOnly + u'\n';
    }
    if (!report.toolError.isEmpty())
        out += texts::ToolFailure.arg(report.toolError);
    if (!report.otherSessions.empty()) {
        out += texts::OtherSessionsHeading;
        for (const repair::OtherSession& s : report.otherSessions)
            out +=
                texts::OtherSession.arg(QString::number(s.id), s.login, s.host, s.program, s.since);
    }
    if (report.outcome == repair::RepairOutcome::Cancelled && !report.statements.empty()) {
        const StatementRecord* stopped = nullptr;
        for (const StatementRecord& s : report.statements)
            if (s.purpose == StatementRecord::Purpose::Run)
                stopped = &s;
        if (stopped)
            out += texts::CancelledAt.arg(texts::stepDescription(stopped->step));
    }
    for (const StatementRecord& s : report.statements) {
        if (s.purpose == StatementRecord::Purpose::Run)
            continue;
        const bool ok = s.result == StatementRecord::Result::Ok;
        const QString line = s.purpose == StatementRecord::Purpose::Restore
                                 ? texts::ReconnectedAndSent
                                 : texts::Sent;
        out += line.arg(s.sql, ok ? texts::Succeeded : texts::Failed);
        if (!ok && s.error)
            out += QStringLiteral("    %1\n").arg(s.error->text);
    }
    if (report.restoreTries > 1)
        out += texts::RestoreWaited.arg(report.restoreTries);
    if (report.mayBeSingleUser) {
        out += texts::MayBeSingleUser.arg(report.undoStatement);
        if (!report.restoreError.isEmpty())
            out += texts::RestoreFailedBecause.arg(report.restoreError);
    }
    if (report.factsBefore) {
        appendFacts(out, *report.factsBefore);
        // Beside whatever advice there is to restore from a backup.
        if (noRecentBackup(report))
            out += texts::NoRecentBackup;
    }
    if (!report.historyError.isEmpty())
        out += texts::HistoryNotWritten.arg(report.historyError);
    return out.trimmed();
}

QString connectFailure(const QString& reason, bool windowsAuthentication,
                       const std::optional<serveraccess::KerberosFinding>& kerberos) {
    QString plain;
    const auto has = [&reason](const char* text) {
        return reason.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    // 18452 also begins with "Login failed" in SQL Server 2000 to 2008 R2.
    if (has("untrusted domain") || has("trusted SQL Server connection"))
        plain =
            windowsAuthentication ? texts::KerberosTicketRefused : texts::WindowsAuthenticationOnly;
    else if (has("Login failed"))
        plain = windowsAuthentication ? windowsLoginRefused(reason) : texts::LoginRefused;
    else if (has("Cannot open database"))
        plain = texts::MasterRefused;
    else if (has("Timeout") || has("timed out"))
        plain = texts::ConnectTimeout;
    else if (kerberos && kerberos->problem != serveraccess::KerberosFinding::Problem::None)
        plain = kerberosProblem(*kerberos);
    else if (has("Unable to connect") || has("unavailable or does not exist") ||
             has("Adaptive Server connection failed"))
        plain = windowsAuthentication && !(kerberos && !kerberos->servicePrincipal.isEmpty())
                    ? texts::NotReachedOrNoTicket
                    : texts::NotReached;
    // A refusal before anything was sent is already in the program's own words.
    if (plain.isEmpty())
        return reason;
    QString out = plain + texts::DriverWords.arg(reason);
    if (kerberos) {
        if (kerberos->problem != serveraccess::KerberosFinding::Problem::None)
            out += texts::KerberosWords.arg(kerberos->detail);
        else if (!kerberos->servicePrincipal.isEmpty())
            out += texts::KerberosTicketFine.arg(kerberos->clientPrincipal,
                                                 kerberos->servicePrincipal);
    }
    return out;
}

QString stateCheck(const operations::StateCheckResult& r) {
    QString out;
    if (!r.query.isEmpty())
        out += texts::CheckSentQuery.arg(r.query);
    if (!r.statement.isEmpty())
        out += texts::CheckSentTimes.arg(r.statement, QString::number(r.tries));
    if (!r.failure.isEmpty())
        out += texts::CheckReason.arg(r.failure);
    if (!r.historyError.isEmpty())
        out += texts::CheckHistoryNotWritten.arg(r.historyError);
    return out.trimmed();
}

} // namespace details

} // namespace window
