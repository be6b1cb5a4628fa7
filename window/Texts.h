#pragma once

#include "repair/RepairStatements.h"
#include "velkaro/Version.h"

#include <QString>

namespace window {

// The program's fixed texts, exactly as the operator sees them.
namespace texts {

// The one built-in setting: where the latest version is downloaded.
inline const QString DownloadUrl = QStringLiteral("www.velkaro.example");

inline const QString ApplicationTitle = QStringLiteral("SQL SERVERVelkaro");
inline const QString WindowCaption = QStringLiteral("SQL Velkaro(V" VELKARO_VERSION ")");
inline const QString PromptCaption = QStringLiteral("提示");

// A run that may have left its database single-user, told at the next start.
inline const QString RepairHistory = QStringLiteral("修复历史");
inline const QString UnfinishedCaption = QStringLiteral("未完成的修复");
inline const QString UnfinishedNeverEnded =
    QStringLiteral("修复在完成之前中断了 (程序被结束或崩溃)");
inline const QString UnfinishedMayBeSingleUser =
    QStringLiteral("修复结束时未能将数据库恢复为多用户模式");
// server, database, when (local time), what happened
inline const QString UnfinishedRun = QStringLiteral(
    "服务器 %1 上的数据库 %2 在 %3 开始的修复未正常结束: %4。\n数据库可能仍处于单用户模式, "
    "其他用户无法使用它。\n\n现在连接服务器检查, 并在需要时将其恢复为多用户模式吗?");
inline const QString UnfinishedPassword = QStringLiteral("%1 的密码:");
inline const QString CheckNow = QStringLiteral("立即检查并恢复(&C)");
inline const QString AskLater = QStringLiteral("以后再说(&L)");
inline const QString IgnoreRun = QStringLiteral("忽略(&I)");
inline const QString Checking = QStringLiteral("正在连接服务器并检查数据库...");
inline const QString CheckMultiUserAlready =
    QStringLiteral("数据库 %1 已处于多用户模式, 无需恢复。");
inline const QString CheckRestored = QStringLiteral("数据库 %1 已恢复为多用户模式。");
inline const QString CheckNoSuchDatabase = QStringLiteral("服务器上没有数据库 %1。");
inline const QString CheckFailed =
    QStringLiteral("未能检查或恢复数据库 %1, 下次启动时将再次询问。");

inline const QString ConnectFailed = QStringLiteral("数据库连接失败!");
// Offered beside OK when the server presents another certificate than the recorded one.
inline const QString AcceptNewCertificate = QStringLiteral("接受新证书(&A)");
inline const QString RepairDone = QStringLiteral("数据库修复完成!");
inline const QString RepairFailed = QStringLiteral("数据库修复失败!");
inline const QString ChooseDatabase = QStringLiteral("请选择要修复的数据库!");
inline const QString RepairCancelled = QStringLiteral("数据库修复已取消!");
inline const QString CloseDuringRepair = QStringLiteral("数据库修复正在进行。是否取消修复并退出?");

// The progress dialog.
inline const QString Cancel = QStringLiteral("取消");
inline const QString Connecting = QStringLiteral("正在连接服务器...");
inline const QString Listing = QStringLiteral("正在读取数据库列表...");
inline const QString CheckingCertificate = QStringLiteral("正在向服务器核对它的证书...");
inline const QString Elapsed = QStringLiteral("已用时间 %1:%2");
// The server's percent_complete of the check running now, and the bar's share of the run.
inline const QString ServerProgress = QStringLiteral("当前检查的进度（服务器报告）：%1%");
inline const QString WholeRunShare = QStringLiteral("整个修复：%p%");
inline const QString ServerTimeLeft = QStringLiteral("服务器估计的剩余时间 %1:%2");
// The restore after a lost link meets the old session, which the server is rolling back.
inline const QString WaitingForOtherSession =
    QStringLiteral("数据库仍被另一个会话占用 (服务器正在回滚已断开的会话), 正在等待它结束...");
inline const QString Cancelling = QStringLiteral("正在取消, 然后将数据库恢复为多用户模式...");
inline const QString CancelRepairQuestion = QStringLiteral("是否取消数据库修复?");
inline QString repairTitle(const QString& database, const QString& server) {
    return QStringLiteral("正在修复数据库 ") + database + QStringLiteral(" (服务器 ") + server +
           u')';
}
inline QString repairOf(const QString& database, const QString& server) {
    return QStringLiteral("数据库：") + database + QStringLiteral("　服务器：") + server;
}
inline QString numberedStep(const QString& step, int number, int count) {
    return QStringLiteral("第 ") + QString::number(number) + QStringLiteral(" 步, 共 ") +
           QString::number(count) + QStringLiteral(" 步: ") + step;
}
// The per-table checks: the table being checked, and its place among them when known.
inline QString checkingTable(const QString& table, int number, int count) {
    QString text = QStringLiteral("正在检查表 ") + table;
    if (number > 0 && count > 0)
        text += QStringLiteral(" (第 ") + QString::number(number) + QStringLiteral(" 张, 共 ") +
                QString::number(count) + QStringLiteral(" 张)");
    return text;
}
inline const QString CannotCancel =
    QStringLiteral("正在将数据库恢复为多用户模式, 此步骤不能取消。");

inline const QString Banner = QStringLiteral("MS SQL SERVER Velkaro");
inline const QString Maker = QStringLiteral("Ostrelan");
inline const QString Warning =
    QStringLiteral("用户使用\"修复\"功能前,请先做好备份,并退出所有用户连接!!!");
inline const QString SearchNetwork = QStringLiteral("搜索网络中的 SQL Server");

// The window's captions.
inline const QString ConnectionGroup = QStringLiteral("数据库连接设置");
inline const QString ServerLabel = QStringLiteral("服务器名:");
inline const QString AuthenticationGroup = QStringLiteral("身份验证模式");
inline const QString SqlServerAuthentication = QStringLiteral("SQL SERVER身份验证");
inline const QString WindowsAuthentication = QStringLiteral("Windows 身份验证");
inline const QString UserLabel = QStringLiteral("用户名:");
inline const QString PasswordLabel = QStringLiteral("密码:");
inline const QString DatabaseLabel = QStringLiteral("数据库名:");
inline const QString RepairButton = QStringLiteral("修复(&O)");
inline const QString ExitButton = QStringLiteral("退出(&E)");

inline const QString DownloadInvitation =
    QStringLiteral("最新版本请到\"") + DownloadUrl + QStringLiteral("\"网上进行下载!");

// The details when the server says only REPAIR_ALLOW_DATA_LOSS can mend the damage (8958).
inline const QString DataLossRepairOnly = QStringLiteral(
    "说明: 服务器报告, 这些损坏至少需要 REPAIR_ALLOW_DATA_LOSS 级别的修复, REPAIR_REBUILD "
    "无法修复它们。安全的做法是从备份还原数据库。REPAIR_ALLOW_DATA_LOSS 会删除损坏的数据"
    "以修复数据库, 这些数据将会丢失; 只有在没有可用备份时才应考虑使用它。");

// The details' first line: what the run came to, in plain words (repair::RepairVerdict).
inline const QString VerdictHealthy = QStringLiteral("数据库完好，未发现错误。");
inline const QString VerdictMended = QStringLiteral("发现 %1 个错误，全部修复。");
// found, left
inline const QString VerdictDamageLeft =
    QStringLiteral("发现 %1 个错误，其中 %2 个无法用 REPAIR_REBUILD 修复。");
inline const QString VerdictDamageLeftUncounted =
    QStringLiteral("检查发现了 REPAIR_REBUILD 无法修复的错误。");
inline const QString VerdictBusy =
    QStringLiteral("另一个会话正在使用该数据库，未能切换到单用户模式。");
inline const QString VerdictCouldNotCheck =
    QStringLiteral("未能检查数据库（服务器错误 %1），数据库是否损坏尚不清楚。");
inline const QString VerdictCouldNotCheckUnnumbered =
    QStringLiteral("未能检查数据库，数据库是否损坏尚不清楚。");
inline const QString VerdictLinkLost =
    QStringLiteral("与服务器的连接断开，检查没有完成，数据库是否损坏尚不清楚。");
inline const QString VerdictCancelled = QStringLiteral("修复已取消，检查没有做完。");
inline const QString VerdictNotBackToMultiUser =
    QStringLiteral("检查已完成，但未能将数据库恢复为多用户模式（服务器错误 %1）。");
inline const QString VerdictLinkLostAtEnd =
    QStringLiteral("检查已完成，但与服务器的连接断开，未能确认数据库已恢复为多用户模式。");
inline const QString VerdictFailed = QStringLiteral("修复没有完成。");

// The details under "显示详情...": what a repair found and did.
inline const QString NoErrorsFound = QStringLiteral("没有发现错误。");
inline const QString ErrorsFoundFixed = QStringLiteral("发现 %1 个错误, 修复了 %2 个。");
inline const QString ObjectDamage = QStringLiteral("    %1: 发现 %2 个, 修复 %3 个\n");
inline const QString NoObject = QStringLiteral("(不属于任何对象)");
inline const QString MessagesNotShown = QStringLiteral("    (另有 %1 条消息未显示)\n");
inline const QString CheckTablesName = QStringLiteral("DBCC CHECKTABLE (逐表)");
inline const QString ReportDatabase = QStringLiteral("数据库: %1\n");
inline const QString ReportServerVersion = QStringLiteral("服务器版本: %1\n");
inline const QString FailedStep = QStringLiteral("\n失败的步骤: %1\n");
inline const QString SentStatement = QStringLiteral("发送的语句: %1\n");
inline const QString LinkLost = QStringLiteral("与服务器的连接已断开。\n");
inline const QString Unmended = QStringLiteral("未能修复的错误:\n");
inline const QString ServerMessages = QStringLiteral("服务器的消息:\n");
inline const QString OtherSessionsHeading = QStringLiteral("\n正在使用该数据库的其他会话:\n");
inline const QString OtherSession =
    QStringLiteral("    会话 %1: 登录名 %2, 主机 %3, 程序 %4, 登录时间 %5\n");
inline const QString CancelledAt = QStringLiteral("\n修复在\"%1\"时被取消。\n");
inline const QString ReconnectedAndSent = QStringLiteral("\n已重新连接服务器并发送: %1 (%2)\n");
inline const QString Sent = QStringLiteral("\n已发送: %1 (%2)\n");
inline const QString Succeeded = QStringLiteral("成功");
inline const QString Failed = QStringLiteral("失败");
inline const QString MayBeSingleUser =
    QStringLiteral("\n注意: 数据库可能仍处于单用户模式。以下语句可将其恢复为多用户模式:\n"
                   "    %1\n");
inline const QString RestoreFailedBecause = QStringLiteral("恢复未成功的原因: %1\n");
inline const QString RestoreWaited =
    QStringLiteral("\n另一个会话仍占用数据库, 恢复语句已等待并发送 %1 次。\n");
inline const QString HistoryNotWritten = QStringLiteral("\n未能写入修复记录: %1\n");
inline const QString HeldElsewhere = QStringLiteral(
    "数据库在修复前已处于单用户模式（另一个会话正在使用它，或它之前被留在单用户模式）；本次修复没有"
    "切换它，也没有改变它的访问模式。\n");
inline const QString AccessModeKept =
    QStringLiteral("修复前的访问模式：%1；修复结束时已恢复为这一模式。\n");
// What was read of the database just before the single-user switch.
inline const QString FactsHeading = QStringLiteral("\n修复前读取的数据库信息：\n");
inline const QString FactsState = QStringLiteral("    状态：%1，访问模式：%2\n");
inline const QString FactsFullBackup = QStringLiteral("    上次完整备份：%1\n");
inline const QString FactsDiffBackup = QStringLiteral("    上次差异备份：%1\n");
inline const QString FactsLogBackup = QStringLiteral("    上次日志备份：%1\n");
inline const QString FactsLastGoodCheck = QStringLiteral("    上次无误检查：%1\n");
inline const QString FactsSessions = QStringLiteral("    其他连接：%1\n");
inline const QString FactsTime = QStringLiteral("%1（%2 天前）");
inline const QString FactsTimeToday = QStringLiteral("%1（不到 1 天前）");
inline const QString FactsNever = QStringLiteral("从未");
inline const QString FactsUnknown = QStringLiteral("未知");
inline const QString NoRecentBackup = QStringLiteral(
    "注意：这个数据库在最近 7 天内没有完整备份（或无法得知）。修复前请先做完整备份；要从备份恢复，"
    "先确认有可用的备份。\n");
inline const QString RepairNotStarted = QStringLiteral("无法写入修复历史，修复未开始：%1\n");
inline const QString ToolFailure = QStringLiteral("本工具自身出错，修复在此中止：%1\n");

// The details of a failed connection.
inline const QString UnknownLogin = QStringLiteral("(未知)");
inline const QString WindowsLoginRefused =
    QStringLiteral("服务器认出了这个 Windows 账户 (%1), 但拒绝了它的登录: 服务器上没有"
                   "这个账户的登录名, 或该登录已被禁用。请服务器管理员为它创建登录名 "
                   "(CREATE LOGIN [%1] FROM WINDOWS)。");
inline const QString SpnPlaceholder = QStringLiteral("MSSQLSvc/主机:端口");
inline const QString NoKerberosTicket =
    QStringLiteral("没有 Kerberos 票据: Windows 身份验证需要一张有效的 Kerberos 票据, "
                   "而当前用户没有。请在终端用 kinit 获取 (例如 kinit 用户名@领域), "
                   "再重试。");
inline const QString KerberosTicketExpired =
    QStringLiteral("Kerberos 票据已过期%1。请用 kinit 重新获取票据, 再重试。");
inline const QString KerberosServiceUnknown =
    QStringLiteral("Kerberos 服务器 (KDC) 不认识这个 SQL Server 的服务主体名称 %1。"
                   "驱动程序按输入的主机名和端口请求票据: 请检查服务器名和端口, "
                   "或请域管理员为 SQL Server 的服务账户注册这个 SPN。");
inline const QString KdcUnreachable =
    QStringLiteral("联系不上 Kerberos 服务器 (KDC), 无法获得 %1 的票据: 请检查 "
                   "krb5.conf 中的领域 (realm) 和 KDC 设置, 以及到 KDC 的网络。");
inline const QString NoKerberosTicketFor = QStringLiteral("无法获得 %1 的 Kerberos 票据。");
inline const QString KerberosTicketRefused =
    QStringLiteral("服务器没有接受这个 Windows 登录的 Kerberos 票据: 服务器的"
                   "服务账户或密钥表 (keytab) 可能与 KDC 中的服务主体名称不"
                   "一致, 或账户所在的域不受该服务器信任。");
inline const QString WindowsAuthenticationOnly =
    QStringLiteral("服务器只接受 Windows 身份验证, 不接受 SQL Server 登录。");
inline const QString LoginRefused = QStringLiteral("服务器拒绝了登录: 用户名或密码不正确, "
                                                   "或该登录已被禁用。");
inline const QString MasterRefused = QStringLiteral("服务器拒绝打开 master 数据库。");
inline const QString ConnectTimeout = QStringLiteral("连接超时: 服务器在规定时间内没有应答。");
inline const QString NotReachedOrNoTicket =
    QStringLiteral("没有连上服务器: 服务器名、端口或实例名可能不正确, 服务器"
                   "可能没有运行; 使用 Windows 身份验证时也可能是没有有效的 "
                   "Kerberos 票据 (请用 kinit 获取)。");
inline const QString NotReached =
    QStringLiteral("没有连上服务器: 服务器名、端口或实例名可能不正确, 服务器"
                   "可能没有运行, 或加密 (TLS) 协商失败。");
inline const QString DriverWords = QStringLiteral("\n驱动程序或服务器的原话: %1");
inline const QString KerberosWords = QStringLiteral("\nKerberos 的原话: %1");
inline const QString KerberosTicketFine =
    QStringLiteral("\nKerberos 票据没有问题: %1 能获得服务 %2 的票据。");

// The details of a server's certificate: refused, recorded at first use, or no TLS.
inline const QString CertificateDescription =
    QStringLiteral("  SHA-256 指纹: %1\n  主题: %2\n  有效期: %3 至 %4");
inline const QString CertificateChanged =
    QStringLiteral("服务器 %1 出示的证书与第一次连接时记录的不同。可能是服务器更换了"
                   "证书, 也可能有人在网络中冒充这台服务器。没有发送登录信息 (密码)。");
inline const QString EncryptionDowngraded =
    QStringLiteral("服务器 %1 记录为支持加密 (TLS), 这次却声称不支持加密。这通常是有人"
                   "在网络中拦截并篡改了连接。没有发送登录信息 (密码)。");
inline const QString CertificateUntrusted =
    QStringLiteral("服务器 %1 的证书不是由受信任的证书颁发机构签发的, 或没有写明这个"
                   "服务器名。没有发送登录信息 (密码)。");
// A server without TLS that nobody allowed a password to: refused before the login.
inline const QString EncryptionNotOffered =
    QStringLiteral("服务器 %1 不支持加密（TLS），登录时密码只能以可还原的形式发送。"
                   "没有允许这样连接这台服务器，没有发送登录信息（密码）。");
// Asked before the first login to a server without TLS; "否", the default, sends nothing.
inline const QString UnencryptedQuestion =
    QStringLiteral("服务器 %1 不支持加密（TLS）。如果继续，密码将以可还原的形式在网络上发送："
                   "网络上任何能看到这次连接的人都能还原出密码，之后的数据也以明文传输。"
                   "只有 SQL Server 2000 或配置有误的服务器才会这样。\n\n"
                   "仍要向这台服务器发送密码吗？选择“是”后，以后连接这台服务器不再询问。");
inline const QString RecordedCertificate = QStringLiteral("\n\n记录的证书:\n");
inline const QString PresentedCertificate = QStringLiteral("\n\n服务器现在出示的证书:\n");
inline const QString NoCertificatePresented = QStringLiteral("\n\n服务器现在没有出示证书。");
inline const QString CheckNewCertificate =
    QStringLiteral("\n\n请先与服务器的管理员核对新证书的 SHA-256 指纹; 确认无误后再接受"
                   "新证书, 以后的连接将只信任它。");
inline const QString CheckEncryptionSettings =
    QStringLiteral("\n\n请与服务器的管理员联系, 确认服务器的加密设置。");
inline const QString CertificateRecorded =
    QStringLiteral("第一次连接服务器 %1: 已记录它的证书, 以后的连接只信任这个证书。"
                   "\n");
inline const QString CertificateChangedAgain =
    QStringLiteral("没有接受新证书: 服务器 %1 现在出示的证书已不是刚才显示的那个, 记录的证书"
                   "保持不变。证书在短时间内一再变化, 可能有人在网络中冒充这台服务器。");
inline const QString CertificateNotAccepted =
    QStringLiteral("没有接受新证书: 未能向服务器 %1 核对它现在出示的证书, 记录的证书保持不变。");
inline const QString NoTlsWarning =
    QStringLiteral("警告: 服务器 %1 不支持加密 (TLS), 登录信息 (包括密码) 和所有数据都"
                   "以明文在网络上传输。");

// What each step of a repair does: in the progress dialog and the details.
inline QString stepDescription(repair::RepairStep step) {
    using repair::RepairStep;
    switch (step) {
    case RepairStep::UseMaster:
        return QStringLiteral("切换到 master 数据库");
    case RepairStep::SingleUser:
        return QStringLiteral("将数据库设为单用户模式");
    case RepairStep::CheckDatabase:
        return QStringLiteral("检查并修复数据库 (DBCC CHECKDB)");
    case RepairStep::UseDatabase:
        return QStringLiteral("切换到要修复的数据库");
    case RepairStep::CheckTables:
        return QStringLiteral("逐表检查并修复 (DBCC CHECKTABLE)");
    case RepairStep::MultiUser:
        return QStringLiteral("将数据库恢复为多用户模式");
    }
    return {};
}

// The repair history view (Ctrl+H).
inline const QString HistoryTitle = QStringLiteral("修复历史");
inline const QString HistoryFilterLabel = QStringLiteral("按服务器或数据库筛选(&F):");
inline const QString HistoryExportButton = QStringLiteral("导出所选(&E)...");
inline const QString HistoryExportCaption = QStringLiteral("导出所选的修复记录");
inline const QString HistoryExportFailed = QStringLiteral("未能导出: %1");
inline const QString HistoryNothingChosen =
    QStringLiteral("没有可导出的修复记录：请先在列表中选择一条或多条记录。");
inline const QString HistoryRepaired = QStringLiteral("修复完成");
inline const QString HistoryCancelled = QStringLiteral("已取消");
inline const QString HistoryFailed = QStringLiteral("修复失败");
inline const QString HistoryUnfinished = QStringLiteral("未完成");
inline const QString HistoryCheckFailed = QStringLiteral("检查失败");
inline const QString HistoryHealthy = QStringLiteral("完好");
inline const QString HistoryDamaged = QStringLiteral("发现损坏");
inline const QString HistoryDealtRestored = QStringLiteral("（已恢复为多用户模式）");
inline const QString HistoryDealtMultiUser = QStringLiteral("（已确认为多用户模式）");
inline const QString HistoryDealtIgnored = QStringLiteral("（已忽略）");
inline const QString HistoryDealtNoDatabase = QStringLiteral("（数据库已不存在）");
inline const QString HistoryKindColumn = QStringLiteral("类型");
inline const QString HistoryKindRepair = QStringLiteral("修复");
inline const QString HistoryKindCheck = QStringLiteral("检查");
inline const QString HistoryKindAll = QStringLiteral("全部");
inline const QString HistoryKindLabel = QStringLiteral("类型(&K)：");
inline const QString HistorySeconds = QStringLiteral("%1 秒");
inline const QString HistoryTimeColumn = QStringLiteral("时间");
inline const QString HistoryServerColumn = QStringLiteral("服务器");
inline const QString HistoryDatabaseColumn = QStringLiteral("数据库");
inline const QString HistoryOutcomeColumn = QStringLiteral("结果");
inline const QString HistoryDurationColumn = QStringLiteral("用时");
inline const QString HistoryInterrupted =
    QStringLiteral("这次修复在完成之前中断了, 数据库可能仍处于单用户模式。");

// The details of a start-up check of a run left unfinished.
inline const QString CheckSentQuery = QStringLiteral("已发送: %1\n");
inline const QString CheckSentTimes = QStringLiteral("已发送: %1 (%2 次)\n");
inline const QString CheckReason = QStringLiteral("原因: %1\n");
inline const QString CheckHistoryNotWritten = QStringLiteral("未能写入修复记录: %1\n");

// velkaro --help, and its refusals of what it does not take.
inline const QString CommandLineDescription =
    QStringLiteral("查找 SQL Server, 列出其数据库并就地修复所选的数据库。不带选项时打开窗口。");
inline const QString HelpOption = QStringLiteral("显示此帮助并退出。");
inline const QString VersionOption = QStringLiteral("显示版本并退出。");
inline const QString ExtraArguments = QStringLiteral("多余的参数: %1");
inline const QString SeeHelp = QStringLiteral("用 --help 查看可用的选项。");

} // namespace texts

} // namespace window
