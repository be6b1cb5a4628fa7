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
inline const QString RepairDone = QStringLiteral("数据库修复完成!");
inline const QString RepairFailed = QStringLiteral("数据库修复失败!");
inline const QString ChooseDatabase = QStringLiteral("请选择要修复的数据库!");
inline const QString RepairCancelled = QStringLiteral("数据库修复已取消!");
inline const QString CloseDuringRepair = QStringLiteral("数据库修复正在进行。是否取消修复并退出?");

// The progress dialog.
inline const QString Cancel = QStringLiteral("取消");
inline const QString Connecting = QStringLiteral("正在连接服务器...");
inline const QString Listing = QStringLiteral("正在读取数据库列表...");
inline const QString Elapsed = QStringLiteral("已用时间 %1:%2");
inline const QString ServerProgress = QStringLiteral("服务器报告的进度: %1%");
// The restore after a lost link meets the old session, which the server is rolling back.
inline const QString WaitingForOtherSession =
    QStringLiteral("数据库仍被另一个会话占用 (服务器正在回滚已断开的会话), 正在等待它结束...");
inline const QString Cancelling = QStringLiteral("正在取消, 然后将数据库恢复为多用户模式...");
inline const QString CancelRepairQuestion = QStringLiteral("是否取消数据库修复?");
inline QString repairTitle(const QString& database, const QString& server) {
    return QStringLiteral("正在修复数据库 ") + database + QStringLiteral(" (服务器 ") + server +
           u')';
}
inline QString numberedStep(const QString& step, int number, int count) {
    return QStringLiteral("第 ") + QString::number(number) + QStringLiteral(" 步, 共 ") +
           QString::number(count) + QStringLiteral(" 步: ") + step;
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

} // namespace texts

} // namespace window
