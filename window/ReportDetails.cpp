#include "window/ReportDetails.h"

#include "window/Texts.h"
#include "window/VisibleName.h"

#include <QRegularExpression>
#include <algorithm>

namespace window {

namespace details {

namespace {

// "REPAIR_ALLOW_DATA_LOSS is the minimum repair level for the errors found by DBCC ...".
constexpr int MinimumRepairIsDataLoss = 8958;

QString counts(const repair::DbccOutcome& d) {
    if (d.found == 0)
        return QStringLiteral("没有发现错误。");
    return QStringLiteral("发现 %1 个错误, 修复了 %2 个。").arg(d.found).arg(d.fixed);
}

void appendObjects(QString& out, const repair::DbccOutcome& d) {
    for (const repair::ObjectDamage& o : d.objects)
        // One pass of arg: a name holding "%1" is never read as a placeholder.
        out += QStringLiteral("    %1: 发现 %2 个, 修复 %3 个\n")
                   .arg(o.object == u"(database)" ? QStringLiteral("(不属于任何对象)")
                                                  : visibleName(o.object),
                        QString::number(o.found), QString::number(o.fixed));
}

void appendMessages(QString& out, const repair::StatementRecord& s) {
    int shown = 0;
    for (const serveraccess::OdbcDiagnostic& m : s.messages) {
        if (shown == MessagesShown)
            break;
        out += QStringLiteral("    %1: %2\n").arg(QString::number(m.nativeError), m.text);
        ++shown;
    }
    if (s.messages.size() > size_t(shown))
        out += QStringLiteral("    (另有 %1 条消息未显示)\n").arg(s.messages.size() - shown);
    if (s.messages.empty() && s.error)
        out += QStringLiteral("    %1\n").arg(s.error->text);
}

// The login the server named, as in "Login failed for user 'CONTOSO\\user1'.".
QString windowsLoginRefused(const QString& reason) {
    static const QRegularExpression named(QStringLiteral("Login failed for user '(.+)'"));
    const QRegularExpressionMatch m = named.match(reason);
    const QString login = m.hasMatch() ? m.captured(1) : QStringLiteral("(未知)");
    return QStringLiteral("服务器认出了这个 Windows 账户 (%1), 但拒绝了它的登录: 服务器上没有"
                          "这个账户的登录名, 或该登录已被禁用。请服务器管理员为它创建登录名 "
                          "(CREATE LOGIN [%1] FROM WINDOWS)。")
        .arg(login);
}

QString kerberosProblem(const serveraccess::KerberosFinding& k) {
    using Problem = serveraccess::KerberosFinding::Problem;
    const QString spn =
        k.servicePrincipal.isEmpty() ? QStringLiteral("MSSQLSvc/主机:端口") : k.servicePrincipal;
    switch (k.problem) {
    case Problem::NoTicket:
        return QStringLiteral("没有 Kerberos 票据: Windows 身份验证需要一张有效的 Kerberos 票据, "
                              "而当前用户没有。请在终端用 kinit 获取 (例如 kinit 用户名@领域), "
                              "再重试。");
    case Problem::TicketExpired:
        return QStringLiteral("Kerberos 票据已过期%1。请用 kinit 重新获取票据, 再重试。")
            .arg(k.clientPrincipal.isEmpty() ? QString()
                                             : QStringLiteral(" (%1)").arg(k.clientPrincipal));
    case Problem::ServiceUnknown:
        return QStringLiteral("Kerberos 服务器 (KDC) 不认识这个 SQL Server 的服务主体名称 %1。"
                              "驱动程序按输入的主机名和端口请求票据: 请检查服务器名和端口, "
                              "或请域管理员为 SQL Server 的服务账户注册这个 SPN。")
            .arg(spn);
    case Problem::KdcUnreachable:
        return QStringLiteral("联系不上 Kerberos 服务器 (KDC), 无法获得 %1 的票据: 请检查 "
                              "krb5.conf 中的领域 (realm) 和 KDC 设置, 以及到 KDC 的网络。")
            .arg(spn);
    case Problem::Other:
    case Problem::None:
        break;
    }
    return QStringLiteral("无法获得 %1 的 Kerberos 票据。").arg(spn);
}

QString checkName(repair::RepairStep step) {
    return step == repair::RepairStep::CheckDatabase ? QStringLiteral("DBCC CHECKDB")
                                                     : QStringLiteral("DBCC CHECKTABLE (逐表)");
}

} // namespace

QString repair(const repair::RepairReport& report) {
    using repair::StatementRecord;
    QString out;
    out += QStringLiteral("数据库: %1\n").arg(visibleName(report.database));
    if (report.serverVersion)
        out += QStringLiteral("服务器版本: %1\n").arg(report.serverVersion->text);
    for (const StatementRecord& s : report.statements) {
        if (s.purpose == StatementRecord::Purpose::Run && s.dbcc) {
            out += checkName(s.step) + QStringLiteral(": ") + counts(*s.dbcc) + u'\n';
            appendObjects(out, *s.dbcc);
        }
    }
    if (const StatementRecord* failed = report.failedStatement()) {
        out += QStringLiteral("\n失败的步骤: %1\n").arg(texts::stepDescription(failed->step));
        out += QStringLiteral("发送的语句: %1\n").arg(failed->sql);
        if (failed->result == StatementRecord::Result::LinkLost)
            out += QStringLiteral("与服务器的连接已断开。\n");
        if (failed->dbcc && !failed->dbcc->unmended.isEmpty()) {
            out += QStringLiteral("未能修复的错误:\n");
            for (const QString& e : failed->dbcc->unmended)
                out += QStringLiteral("    ") + e + u'\n';
        }
        // A real check's closing advice comes after hundreds of lines the list below cuts off.
        if (failed->dbcc && !failed->dbcc->repairLevelAdvice.isEmpty())
            out += QStringLiteral("    ") + failed->dbcc->repairLevelAdvice + u'\n';
        out += QStringLiteral("服务器的消息:\n");
        appendMessages(out, *failed);
        if (std::any_of(failed->messages.begin(), failed->messages.end(),
                        [](const serveraccess::OdbcDiagnostic& m) {
                            return m.nativeError == MinimumRepairIsDataLoss;
                        }))
            out += QStringLiteral("\n") + texts::DataLossRepairOnly + u'\n';
    }
    if (!report.otherSessions.empty()) {
        out += QStringLiteral("\n正在使用该数据库的其他会话:\n");
        for (const repair::OtherSession& s : report.otherSessions)
            out += QStringLiteral("    会话 %1: 登录名 %2, 主机 %3, 程序 %4, 登录时间 %5\n")
                       .arg(QString::number(s.id), s.login, s.host, s.program, s.since);
    }
    if (report.outcome == repair::RepairOutcome::Cancelled && !report.statements.empty()) {
        const StatementRecord* stopped = nullptr;
        for (const StatementRecord& s : report.statements)
            if (s.purpose == StatementRecord::Purpose::Run)
                stopped = &s;
        if (stopped)
            out += QStringLiteral("\n修复在\"%1\"时被取消。\n")
                       .arg(texts::stepDescription(stopped->step));
    }
    for (const StatementRecord& s : report.statements) {
        if (s.purpose == StatementRecord::Purpose::Run)
            continue;
        const bool ok = s.result == StatementRecord::Result::Ok;
        const QString line = s.purpose == StatementRecord::Purpose::Restore
                                 ? QStringLiteral("\n已重新连接服务器并发送: %1 (%2)\n")
                                 : QStringLiteral("\n已发送: %1 (%2)\n");
        out += line.arg(s.sql, ok ? QStringLiteral("成功") : QStringLiteral("失败"));
        if (!ok && s.error)
            out += QStringLiteral("    %1\n").arg(s.error->text);
    }
    if (report.restoreTries > 1)
        out += QStringLiteral("\n另一个会话仍占用数据库, 恢复语句已等待并发送 %1 次。\n")
                   .arg(report.restoreTries);
    if (report.mayBeSingleUser) {
        out +=
            QStringLiteral("\n注意: 数据库可能仍处于单用户模式。以下语句可将其恢复为多用户模式:\n"
                           "    %1\n")
                .arg(report.undoStatement);
        if (!report.restoreError.isEmpty())
            out += QStringLiteral("恢复未成功的原因: %1\n").arg(report.restoreError);
    }
    if (!report.historyError.isEmpty())
        out += QStringLiteral("\n未能写入修复记录: %1\n").arg(report.historyError);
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
        plain = windowsAuthentication
                    ? QStringLiteral("服务器没有接受这个 Windows 登录的 Kerberos 票据: 服务器的"
                                     "服务账户或密钥表 (keytab) 可能与 KDC 中的服务主体名称不"
                                     "一致, 或账户所在的域不受该服务器信任。")
                    : QStringLiteral("服务器只接受 Windows 身份验证, 不接受 SQL Server 登录。");
    else if (has("Login failed"))
        plain = windowsAuthentication ? windowsLoginRefused(reason)
                                      : QStringLiteral("服务器拒绝了登录: 用户名或密码不正确, "
                                                       "或该登录已被禁用。");
    else if (has("Cannot open database"))
        plain = QStringLiteral("服务器拒绝打开 master 数据库。");
    else if (has("Timeout") || has("timed out"))
        plain = QStringLiteral("连接超时: 服务器在规定时间内没有应答。");
    else if (kerberos && kerberos->problem != serveraccess::KerberosFinding::Problem::None)
        plain = kerberosProblem(*kerberos);
    else if (has("Unable to connect") || has("unavailable or does not exist") ||
             has("Adaptive Server connection failed"))
        plain = windowsAuthentication && !(kerberos && !kerberos->servicePrincipal.isEmpty())
                    ? QStringLiteral("没有连上服务器: 服务器名、端口或实例名可能不正确, 服务器"
                                     "可能没有运行; 使用 Windows 身份验证时也可能是没有有效的 "
                                     "Kerberos 票据 (请用 kinit 获取)。")
                    : QStringLiteral("没有连上服务器: 服务器名、端口或实例名可能不正确, 服务器"
                                     "可能没有运行, 或加密 (TLS) 协商失败。");
    // A refusal before anything was sent is already in the program's own words.
    if (plain.isEmpty())
        return reason;
    QString out = plain + QStringLiteral("\n驱动程序或服务器的原话: %1").arg(reason);
    if (kerberos) {
        if (kerberos->problem != serveraccess::KerberosFinding::Problem::None)
            out += QStringLiteral("\nKerberos 的原话: %1").arg(kerberos->detail);
        else if (!kerberos->servicePrincipal.isEmpty())
            out += QStringLiteral("\nKerberos 票据没有问题: %1 能获得服务 %2 的票据。")
                       .arg(kerberos->clientPrincipal, kerberos->servicePrincipal);
    }
    return out;
}

} // namespace details

} // namespace window
