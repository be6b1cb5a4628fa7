#pragma once

#include <QString>

// Every text velkaro-cli shows its user, in one place. The server's and the driver's own
// words are never translated: they are quoted after the tool's reason.
namespace cli::texts {

// --help.
inline const QString Usage = QStringLiteral("用法：velkaro-cli 命令 [选项]");
inline const QString Description =
    QStringLiteral("对 SQL Server 数据库做完整性检查与修复，供脚本和计划任务使用。");
inline const QString CommandsHeading = QStringLiteral("命令：");
inline const QString OptionsHeading = QStringLiteral("选项：");
inline const QString DefaultValue = QStringLiteral("（默认 %1）");
inline const QString CommandCheck =
    QStringLiteral("DBCC CHECKDB ... WITH NO_INFOMSGS, ALL_ERRORMSGS，不修复，不改变访问模式");
inline const QString CommandRepair =
    QStringLiteral("与窗口相同的修复（单用户、REPAIR_REBUILD、逐表检查、多用户），记入修复历史");
inline const QString CommandRestore =
    QStringLiteral("数据库处于单用户模式时（且仅在此时）恢复为多用户模式");
inline const QString CommandStatus =
    QStringLiteral("数据库的状态、访问模式、上次备份、上次无误检查和其他连接");
inline const QString CommandList = QStringLiteral("列出数据库");
inline const QString CommandDiscover =
    QStringLiteral("列出本机 SQL Server Browser 应答的服务器（--network：搜索局域网）");
inline const QString CommandHistory =
    QStringLiteral("显示修复历史（可按服务器、数据库、结果、日期筛选）");
inline const QString CommandTrust =
    QStringLiteral("与服务器管理员核对后，接受服务器的新证书（--server、--fingerprint）");
inline const QString HelpPasswords = QStringLiteral(
    "密码（SQL Server 身份验证）取自服务器清单中该行的密码文件、环境变量 VELKARO_PASSWORD、\n"
    "--password-file 指定的只有所有者可读的文件，或终端上的提示（不回显）；从不取自命令行。\n"
    "\n"
    "不支持加密（TLS）的服务器（SQL Server 2000 或配置有误的服务器）只能以可还原的形式\n"
    "接收密码：除非用 --allow-unencrypted 或服务器清单中的 allow-unencrypted 允许，\n"
    "不向它发送登录。");
inline const QString HelpExitCodes = QStringLiteral(
    "退出码：0 全部正常或已修复；1 发现损坏或损坏未能修复；2 无法连接服务器；\n"
    "3 数据库正被其他用户使用；4 其他错误；5 已取消（Ctrl-C、SIGTERM）；64 用法错误。\n"
    "--nagios：0 正常；1 警告（有数据库无法检查）；2 严重（发现损坏或无法连接）；3 未知。");

// Option descriptions and the names of their values.
inline const QString ValueServer = QStringLiteral("服务器");
inline const QString ValueFile = QStringLiteral("文件");
inline const QString ValueUser = QStringLiteral("用户");
inline const QString ValueDatabase = QStringLiteral("数据库");
inline const QString ValueCount = QStringLiteral("N");
inline const QString ValueOutcome = QStringLiteral("结果");
inline const QString ValueKind = QStringLiteral("类型");
inline const QString ValueDate = QStringLiteral("日期");
inline const QString ValueFingerprint = QStringLiteral("指纹");
inline const QString ValuePath = QStringLiteral("路径");
inline const QString OptionHelp = QStringLiteral("显示此帮助并退出。");
inline const QString OptionVersion = QStringLiteral("显示版本并退出。");
inline const QString OptionServer =
    QStringLiteral("服务器（主机、主机,端口、主机\\实例）；可多次给出。");
inline const QString OptionInventory =
    QStringLiteral("服务器清单文件：每行一个服务器，“服务器 [sql [用户 [密码文件]] | windows] "
                   "[allow-unencrypted]”。");
inline const QString OptionAllowUnencrypted = QStringLiteral(
    "允许向不支持加密（TLS）的服务器发送登录：密码将以可还原的形式传输，只有 SQL Server "
    "2000 或配置有误的服务器才需要。只对 --server 给出的服务器有效；服务器清单中请在该行末尾"
    "写 allow-unencrypted。");
inline const QString OptionUser = QStringLiteral("SQL Server 登录名。");
inline const QString OptionWindows =
    QStringLiteral("Windows 身份验证（Kerberos 票据，见 kinit）。");
inline const QString OptionPasswordFile = QStringLiteral("从只有所有者可读的文件读取密码。");
inline const QString OptionDatabase = QStringLiteral(
    "数据库名（区分大小写）或通配符（* ?，不区分大小写）；可多次给出。系统数据库只在写出"
    "其名称时才会选中。");
inline const QString OptionAllUser = QStringLiteral(
    "所有用户数据库（不含 master、model、msdb、tempdb）；跳过不在线或只读的数据库。");
inline const QString OptionJobs =
    QStringLiteral("同时处理的服务器数（每个服务器上一次一个数据库）。");
inline const QString OptionJson = QStringLiteral("每行输出一个 JSON 对象，而不是表格。");
inline const QString OptionQuiet =
    QStringLiteral("只输出有问题的数据库和汇总行（一切正常时 cron 不发邮件）。");
inline const QString OptionNagios =
    QStringLiteral("check：输出一行监控插件格式的状态和性能数据，退出码 0/1/2/3。");
inline const QString OptionPrometheus = QStringLiteral(
    "运行结束后把指标写入此文件（供 node_exporter 的 textfile 收集器读取，原子替换）。");
inline const QString OptionPhysicalOnly =
    QStringLiteral("check：只检查物理结构（PHYSICAL_ONLY）。");
inline const QString OptionTablock = QStringLiteral("check：使用表锁而不是数据库快照（TABLOCK）。");
inline const QString OptionMaxdop = QStringLiteral("check：最大并行度（SQL Server 2014 SP2 起）。");
inline const QString OptionNetwork = QStringLiteral("discover：同时在局域网中广播搜索。");
inline const QString OptionOutcome = QStringLiteral(
    "history：只显示此结果（repaired、failed、cancelled、unfinished、healthy、damaged）。");
inline const QString OptionKind = QStringLiteral("history：只显示修复（repair）或检查（check）。");
inline const QString OptionSince = QStringLiteral("history：自此日期起（YYYY-MM-DD，UTC）。");
inline const QString OptionUntil = QStringLiteral("history：至此日期止（YYYY-MM-DD，UTC）。");
inline const QString OptionFingerprint =
    QStringLiteral("trust：核对过的证书 SHA-256 指纹（32 个十六进制字节，以冒号分隔）。");

// Refusals of the command line (exit 64).
inline const QString SeeHelp = QStringLiteral("用 --help 查看可用的选项。");
inline const QString MissingCommand = QStringLiteral("缺少命令。");
inline const QString ExtraArguments = QStringLiteral("多余的参数：%1");
inline const QString UnknownCommand = QStringLiteral("未知的命令：%1");
inline const QString UnknownOption = QStringLiteral("未知的选项：%1");
inline const QString MissingValue = QStringLiteral("选项 %1 缺少值。");
inline const QString UnexpectedValue = QStringLiteral("选项 %1 不接受值。");
inline const QString RepeatedOption = QStringLiteral("选项 %1 只能给出一次。");
inline const QString PasswordOnCommandLine =
    QStringLiteral("密码不能在命令行上给出（其他用户可以看到）：请用 VELKARO_PASSWORD、"
                   "--password-file、服务器清单中的密码文件或终端提示。");
inline const QString UnknownOutcome =
    QStringLiteral("未知的结果：%1（可用 repaired、failed、cancelled、unfinished、healthy、"
                   "damaged）");
inline const QString UnknownKind = QStringLiteral("未知的类型：%1（可用 repair 或 check）");
inline const QString BadDate = QStringLiteral("日期无效：%1（请用 YYYY-MM-DD）");
inline const QString BadFingerprint = QStringLiteral(
    "指纹格式不对：%1（应为 SHA-256 指纹，32 个十六进制字节，以冒号分隔，如 AB:CD:...）");
inline const QString TrustNeeds = QStringLiteral("trust 需要一个 --server 和 --fingerprint。");
inline const QString AllowUnencryptedOnlyServer =
    QStringLiteral("--allow-unencrypted 只对 --server 给出的服务器有效；服务器清单中请在该行"
                   "末尾写 allow-unencrypted。");
inline const QString NoServer = QStringLiteral("没有服务器：请给出 --server 或 --inventory。");
inline const QString EmptyServer = QStringLiteral("服务器名不能为空。");
inline const QString NoDatabase =
    QStringLiteral("没有数据库：请给出 --database 或 --all-user-databases。");
inline const QString EmptyDatabase = QStringLiteral("数据库名不能为空。");
inline const QString JobsNotPositive = QStringLiteral("--jobs 须为正整数：%1");
inline const QString MaxdopNotPositive = QStringLiteral("--maxdop 须为正整数：%1");
inline const QString OnlyFor = QStringLiteral("选项 %1 只能用于 %2 命令。");
inline const QString NagiosWithJson = QStringLiteral("--nagios 不能与 --json 同时使用。");
inline const QString InventoryUnreadable = QStringLiteral("无法读取服务器清单 %1：%2");
inline const QString InventoryLine = QStringLiteral("服务器清单 %1 第 %2 行无法识别：%3");
inline const QString PrometheusDirectory = QStringLiteral("--prometheus-textfile 的目录不存在：%1");

// Passwords.
inline const QString PasswordFileUnopened = QStringLiteral("无法打开密码文件 %1");
inline const QString PasswordFileRefused =
    QStringLiteral("拒绝使用密码文件 %1：它必须是您自己的普通文件，且只有您能读写（chmod 600）");
inline const QString NoPassword =
    QStringLiteral("没有密码：请设置 VELKARO_PASSWORD、使用 --password-file，或在终端上运行以"
                   "输入密码");
inline const QString PasswordPrompt = QStringLiteral("密码：");

// Signals.
inline const QString CancelledWord = QStringLiteral("已取消。");
inline const QString CancelledRestoring =
    QStringLiteral("已取消：正在将数据库恢复为多用户模式，请稍候。");
inline const QString CancelGivenUp = QStringLiteral(
    "服务器没有及时应答取消请求，已放弃这次运行（没有需要恢复多用户模式的数据库）。");
inline const QString RestoreNotInterrupted =
    QStringLiteral("正在将数据库恢复为多用户模式，不能中断，请稍候。");

// Notes on stderr while the work runs.
inline const QString PlainLoginSent =
    QStringLiteral("警告：服务器不支持加密，登录已以明文发送（密码只经过可还原的编码），之后"
                   "的数据也以明文传输。");
inline const QString PlainData = QStringLiteral("警告：服务器不支持加密，登录和数据以明文传输。");
inline const QString FirstUse =
    QStringLiteral("首次连接：已记录服务器的证书（SHA-256 指纹 %1，%2），以后只接受这一证书。"
                   "请与服务器管理员核对指纹。");
inline const QString CertificatePresented =
    QStringLiteral("（服务器现在出示的证书指纹：%1；与服务器管理员核对后，可用 velkaro-cli "
                   "trust --server %2 --fingerprint 指纹 接受它）");
inline const QString UnencryptedRefused = QStringLiteral(
    "（服务器不支持加密（TLS），登录时密码只能以可还原的形式发送，只有 SQL Server 2000 或配置"
    "有误的服务器才会这样；没有发送密码。确认无误后，可用 --allow-unencrypted，或在服务器清单"
    "这一行的末尾加上 allow-unencrypted，允许向这台服务器发送）");
inline const QString HistoryUnwritable = QStringLiteral("无法写入修复历史：%1");
inline const QString HistoryUnreadable = QStringLiteral("无法读取修复历史 %1：%2");
inline const QString CheckingTables = QStringLiteral("逐表检查");
inline const QString CheckingTable = QStringLiteral(" 正在检查表 %1");
inline const QString CheckingTableOf = QStringLiteral(" 正在检查表 %1（第 %2 张，共 %3 张）");
inline const QString WaitingForRollback = QStringLiteral("正在等待另一会话退出数据库（回滚中）");
inline const QString TrustAccepted = QStringLiteral("已接受 %1 的证书 %2。");
inline const QString Summary = QStringLiteral("共 %1 项：%2 项正常，%3 项有问题（退出码 %4）");
inline const QString SummarySkipped =
    QStringLiteral("共 %1 项：%2 项正常，%3 项有问题，%4 项已跳过（退出码 %5）");

// The table's headings.
inline const QString HeadingServer = QStringLiteral("服务器");
inline const QString HeadingDatabase = QStringLiteral("数据库");
inline const QString HeadingResult = QStringLiteral("结果");
inline const QString HeadingDetail = QStringLiteral("说明");
inline const QString HeadingTime = QStringLiteral("时间（UTC）");
inline const QString HeadingKind = QStringLiteral("类型");
inline const QString HeadingState = QStringLiteral("状态");
inline const QString HeadingAccess = QStringLiteral("访问");
inline const QString HeadingRecovery = QStringLiteral("恢复模式");
inline const QString HeadingSize = QStringLiteral("大小（MB）");
inline const QString HeadingFullBackup = QStringLiteral("上次完整备份");
inline const QString HeadingLastGood = QStringLiteral("上次无误检查");
inline const QString HeadingSessions = QStringLiteral("其他连接");

// The 结果 column.
inline const QString StatusHealthy = QStringLiteral("完好");
inline const QString StatusMended = QStringLiteral("已修复");
inline const QString StatusDamaged = QStringLiteral("发现损坏");
inline const QString StatusDamageLeft = QStringLiteral("损坏未修复");
inline const QString StatusBusy = QStringLiteral("数据库正被使用");
inline const QString StatusCouldNotCheck = QStringLiteral("无法检查");
inline const QString StatusNotStarted = QStringLiteral("未开始");
inline const QString StatusFailed = QStringLiteral("失败");
inline const QString StatusCancelled = QStringLiteral("已取消");
inline const QString StatusUnreachable = QStringLiteral("无法连接");
inline const QString StatusUnlisted = QStringLiteral("无法列出数据库");
inline const QString StatusAbsent = QStringLiteral("不存在");
inline const QString StatusSkipped = QStringLiteral("已跳过");
inline const QString StatusSystem = QStringLiteral("系统数据库");
inline const QString StatusUser = QStringLiteral("用户数据库");
inline const QString StatusMultiUser = QStringLiteral("多用户");
inline const QString StatusRestored = QStringLiteral("已恢复多用户");
inline const QString StatusRead = QStringLiteral("已读取");

// The 说明 column.
inline const QString DetailMended = QStringLiteral("已修复 %1 个错误");
inline const QString DetailFound = QStringLiteral("发现 %1 个错误");
inline const QString DetailFoundMany = QStringLiteral("发现大量错误（数目无法读出）");
inline const QString DetailLeft = QStringLiteral("发现 %1 个错误，%2 个未能修复");
inline const QString DetailObjects = QStringLiteral("：%1");
inline const QString DetailObject = QStringLiteral("%1（%2）");
inline const QString DetailServerSaid = QStringLiteral("服务器的原话：“%1”");
inline const QString DetailServerError = QStringLiteral("错误 %1，服务器的原话：“%2”");
inline const QString DetailDriverSaid = QStringLiteral("%1：“%2”");
inline const QString DetailCouldNotConnect = QStringLiteral("无法连接服务器");
inline const QString DetailCouldNotList = QStringLiteral("无法列出数据库");
inline const QString DetailLinkLost = QStringLiteral("与服务器的连接中断");
inline const QString DetailHeldElsewhere =
    QStringLiteral("另一会话以单用户模式占用该数据库，没有检查，也没有改变访问模式");
inline const QString DetailNotStarted = QStringLiteral("无法写入修复历史，修复未开始：%1");
inline const QString DetailToolError = QStringLiteral("本程序内部出错，已停止并恢复多用户模式：%1");
inline const QString DetailOtherSessions = QStringLiteral("其他会话：%1");
inline const QString DetailOtherSession = QStringLiteral("%1 %2@%3（%4，自 %5）");
inline const QString DetailMayBeSingleUser =
    QStringLiteral(" 数据库可能仍是单用户模式，请执行：%1");
inline const QString DetailNotBackToMultiUser = QStringLiteral("没有恢复多用户模式");
inline const QString DetailNoSuchDatabase = QStringLiteral("服务器上没有这个数据库");
inline const QString DetailNotBegun = QStringLiteral("未开始");
inline const QString DetailSkippedState = QStringLiteral("数据库不在线（%1），没有检查");
inline const QString DetailSkippedReadOnly = QStringLiteral("数据库只读，没有检查");
inline const QString DetailNoInstance = QStringLiteral("服务器 %1 上没有名为 %2 的实例");
inline const QString DetailUnknownFault = QStringLiteral("本程序内部出错：%1");
inline const QString ListSeparator = QStringLiteral("、");
inline const QString SessionSeparator = QStringLiteral("；");

// history: outcomes in words.
inline const QString OutcomeRepaired = QStringLiteral("已修复");
inline const QString OutcomeFailed = QStringLiteral("失败");
inline const QString OutcomeCancelled = QStringLiteral("已取消");
inline const QString OutcomeUnfinished = QStringLiteral("未完成");
inline const QString OutcomeHealthy = QStringLiteral("完好");
inline const QString OutcomeDamaged = QStringLiteral("发现损坏");
inline const QString OutcomeRestored = QStringLiteral("已恢复多用户");
inline const QString OutcomeMultiUserAlready = QStringLiteral("已是多用户");
inline const QString KindRepair = QStringLiteral("修复");
inline const QString KindCheck = QStringLiteral("检查");
inline const QString DealtWith = QStringLiteral("（已处理：%1）");
inline const QString DealtRestored = QStringLiteral("已恢复多用户");
inline const QString DealtMultiUser = QStringLiteral("已是多用户");
inline const QString DealtNoSuchDatabase = QStringLiteral("数据库已不存在");

// status.
inline const QString Unknown = QStringLiteral("未知");
inline const QString Never = QStringLiteral("从未");
inline const QString ReadOnlyMark = QStringLiteral("，只读");
inline const QString StandbyMark = QStringLiteral("，备用");

// --nagios.
inline const QString NagiosSummary =
    QStringLiteral("%1 个数据库：%2 完好，%3 发现损坏，%4 无法检查");
inline const QString NagiosUnreachable = QStringLiteral("，%1 个服务器无法连接");

} // namespace cli::texts
