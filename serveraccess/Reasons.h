#pragma once

#include <QString>

// The tool's own reasons, in the operator's language, wherever they are made below the two
// programs: the window and velkaro-cli show them as they are. The server's and the driver's
// own words are never translated; they are quoted where they come.
namespace serveraccess::reasons {

// Connecting.
inline const QString NoOdbcConnection =
    QStringLiteral("无法创建 ODBC 连接。请确认已安装 unixODBC 和 FreeTDS ODBC 驱动程序。");
inline const QString OdbcUnusable =
    QStringLiteral("无法使用 ODBC 组件。请确认已安装 unixODBC 和 FreeTDS ODBC 驱动程序。");
inline const QString OdbcEnvironmentExists = QStringLiteral("ODBC 环境已经存在。");
inline const QString SettingsWhileOpen = QStringLiteral("连接打开时不能更改其设置。");
inline const QString NegativeTimeLimit = QStringLiteral("连接时限不能为负数。");
inline const QString AlreadyOpen = QStringLiteral("连接已经打开。");
inline const QString NotOpen = QStringLiteral("连接没有打开。");
inline const QString LoginTimedOut = QStringLiteral("登录超时：服务器在 %1 秒内没有应答。");
inline const QString TraceForcedOn =
    QStringLiteral("unixODBC 的跟踪被强制打开（odbcinst.ini 中的 "
                   "ForceTrace），会把这个密码的一部分（“]”之后的部分）"
                   "写进跟踪文件；没有尝试登录。");
inline const QString CallFailed = QStringLiteral("%1失败，驱动程序没有说明原因。");
inline const QString FailedWithoutReason =
    QStringLiteral("%1失败，服务器和驱动程序都没有说明原因。");
inline const QString Cancelled = QStringLiteral("操作已取消。");
inline const QString StatementFailed = QStringLiteral("语句执行失败。");
inline const QString CannotReconnect = QStringLiteral("无法再次连接服务器。");
inline const QString CancelUnanswered =
    QStringLiteral("服务器没有及时应答取消请求，已放弃这个连接。");

// What a driver call was doing, for the two reasons above.
inline const QString ExecutingStatement = QStringLiteral("执行语句");
inline const QString ReadingResults = QStringLiteral("读取结果");
inline const QString Connecting = QStringLiteral("连接服务器");
inline const QString SettingTimeLimit = QStringLiteral("设置连接时限");
inline const QString AllocatingStatement = QStringLiteral("分配语句句柄");
inline const QString TheStatement = QStringLiteral("语句");
inline const QString TheQuery = QStringLiteral("查询");
inline const QString SettingUpFetch = QStringLiteral("设置取数方式");
inline const QString BindingColumn = QStringLiteral("绑定列");
inline const QString FetchingRows = QStringLiteral("读取行");
inline const QString ReadingColumn = QStringLiteral("读取列");
inline const QString ExecutingQuery = QStringLiteral("执行查询");
inline const QString DescribingColumn = QStringLiteral("描述列");

// The connection string and the server name, refused before anything is sent.
inline const QString MalformedString = QStringLiteral("连接字符串格式不正确：%1。");
inline const QString NoEquals = QStringLiteral("有一个属性没有“=”");
inline const QString NoKeyword = QStringLiteral("有一个属性没有关键字");
inline const QString QuoteNotClosed = QStringLiteral("“%1”的带引号的值没有结束");
inline const QString TextAfterQuote = QStringLiteral("“%1”的带引号的值后面还有文字");
inline const QString IntegratedSecurityValue =
    QStringLiteral("不支持 Integrated Security='%1'；请用 SSPI。");
inline const QString UnknownKeyword = QStringLiteral("不支持连接字符串关键字“%1”。");
inline const QString NoProvider = QStringLiteral("连接字符串没有指定提供程序；请用 SQLOLEDB。");
inline const QString OtherProvider =
    QStringLiteral("不支持提供程序“%1”；只能使用 SQL Server 提供程序 SQLOLEDB。");
inline const QString CommaWithoutPort = QStringLiteral("服务器名中有逗号，但逗号后面没有端口号。");
inline const QString BadPort =
    QStringLiteral("服务器名中的端口“%1”不是 1 到 65535 之间的 TCP 端口号。");
inline const QString PasswordTooLong =
    QStringLiteral("密码有 %1 个字符；SQL Server 最多接受 %2 个。");
inline const QString ValueHoldsNul =
    QStringLiteral("%1含有 NUL 字符，FreeTDS ODBC 驱动程序无法传递。");
inline const QString ValueNotCarried = QStringLiteral(
    "%1无法原样交给 FreeTDS ODBC 驱动程序：含有“;”或以“{”开头的值不能含有“};”或单个“}”。");
inline const QString DataSourceValue = QStringLiteral(
    "FreeTDS ODBC "
    "驱动程序无法从连接字符串中读取这个密码或用户名，因此把它单独交出，其余设置写入一个"
    "私有数据源；但%1无法原样写在那里（含换行、NUL、首尾空格或过长）。");
inline const QString ServerNameValue = QStringLiteral("服务器名");
inline const QString DatabaseNameValue = QStringLiteral("数据库名");
inline const QString UserNameValue = QStringLiteral("用户名");
inline const QString PasswordValue = QStringLiteral("密码");
inline const QString InstanceNameValue = QStringLiteral("实例名");
inline const QString ConfValue = QStringLiteral("%1“%2”无法原样交给 FreeTDS ODBC 驱动程序。");
inline const QString TlsSettingsNotWritten = QStringLiteral(
    "FreeTDS ODBC 驱动程序只从 freetds.conf 读取服务器的 TLS 设置，但无法写入本程序的私有 "
    "freetds.conf：%1");
inline const QString PrivateFilesNotWritten =
    QStringLiteral("无法写入本程序的私有 ODBC 数据源：%1");

// The server's certificate.
inline const QString Downgraded =
    QStringLiteral("服务器 %1 记录时使用 TLS，现在却不提供加密；没有发送登录。");
inline const QString ChangedCertificate =
    QStringLiteral("服务器 %1 出示的证书与首次连接时记录的不同；没有发送登录。");
inline const QString Unencrypted =
    QStringLiteral("服务器 %1 不提供加密：登录会以可还原的形式携带密码；没有发送登录。");
inline const QString Untrusted = QStringLiteral(
    "服务器 %1 的证书不是由受信任的 CA 签发，或者没有写明这个服务器的名称；没有发送登录。");
inline const QString NoCertificateNow = QStringLiteral("服务器 %1 现在没有出示证书。");
inline const QString CertificateGone = QStringLiteral("服务器 %1 已不再出示证书 %2。");

// Reading results.
inline const QString ColumnTooLong = QStringLiteral("列的值比驱动程序声明的长度更长。");
inline const QString QueryOpen = QStringLiteral("查询打开时不能更改其设置。");
inline const QString QueryAlreadyOpen = QStringLiteral("查询已经打开。");
inline const QString QueryNotOpen = QStringLiteral("查询没有打开。");
inline const QString NoSuchColumn = QStringLiteral("结果中没有名为“%1”的列。");
inline const QString NoCurrentRow = QStringLiteral("没有当前行。");

} // namespace serveraccess::reasons
