#include "repair/CheckStatement.h"
#include "repair/DbccOutcome.h"
#include "repair/RepairStatements.h"
#include "repair/UserAccess.h"

#include <QTest>

class TestRepairStatements : public QObject {
    Q_OBJECT

    static QStringList dboptionRun(const QString& literal, const QString& identifier) {
        return {"USE MASTER",
                QStringLiteral("sp_dboption %1,'single user','true'").arg(literal),
                QStringLiteral("DBCC CHECKDB(%1, REPAIR_REBUILD)").arg(literal),
                QStringLiteral("Use %1").arg(identifier),
                "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
                QStringLiteral("sp_dboption %1,'single user','false'").arg(literal)};
    }
    static QStringList alterRun(const QString& literal, const QString& identifier) {
        return {"USE MASTER",
                QStringLiteral("ALTER DATABASE %1 SET SINGLE_USER WITH NO_WAIT").arg(identifier),
                QStringLiteral("DBCC CHECKDB(%1, REPAIR_REBUILD)").arg(literal),
                QStringLiteral("Use %1").arg(identifier),
                "exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'",
                QStringLiteral("ALTER DATABASE %1 SET MULTI_USER").arg(identifier)};
    }

  private slots:
    void checkStatements_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("physicalOnly");
        QTest::addColumn<bool>("tablock");
        QTest::addColumn<int>("maxdop");
        QTest::addColumn<QString>("expected");
        const QString plain = "DBCC CHECKDB(N'Sales') WITH NO_INFOMSGS, ALL_ERRORMSGS";
        QTest::newRow("plain, 2000") << "Sales" << 8 << 2039 << false << false << 0 << plain;
        QTest::newRow("every option, 2022") << "Sales" << 16 << 1000 << true << true << 4
                                            << plain + ", PHYSICAL_ONLY, TABLOCK, MAXDOP = 4";
        QTest::newRow("MAXDOP, 2014 SP2")
            << "Sales" << 12 << 5000 << false << false << 2 << plain + ", MAXDOP = 2";
        // Before 2014 SP2 DBCC refuses MAXDOP: it is left out.
        QTest::newRow("MAXDOP, 2014 SP1")
            << "Sales" << 12 << 4100 << false << true << 2 << plain + ", TABLOCK";
        QTest::newRow("MAXDOP, 2008 R2")
            << "Sales" << 10 << 6000 << true << false << 2 << plain + ", PHYSICAL_ONLY";
        QTest::newRow("quote and bracket")
            << "O'Brien]Data" << 16 << 1000 << false << false << 0
            << "DBCC CHECKDB(N'O''Brien]Data') WITH NO_INFOMSGS, ALL_ERRORMSGS";
        QTest::newRow("chinese") << QStringLiteral("销售数据") << 10 << 6000 << false << false << 0
                                 << QStringLiteral("DBCC CHECKDB(N'销售数据') WITH NO_INFOMSGS, "
                                                   "ALL_ERRORMSGS");
    }
    void checkStatements() {
        QFETCH(QString, database);
        QFETCH(int, major);
        QFETCH(int, build);
        QFETCH(bool, physicalOnly);
        QFETCH(bool, tablock);
        QFETCH(int, maxdop);
        QFETCH(QString, expected);
        QCOMPARE(repair::checkStatement(database, {physicalOnly, tablock, maxdop}, major, build),
                 expected);
    }
    // The window's start-up check and the command line's restore read the access mode
    // with the same query; the server's version picks it.
    void userAccessQueries_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("major");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2000") << "Sales" << 8
                              << "SELECT status FROM master.dbo.sysdatabases WHERE name = N'Sales'";
        QTest::newRow("2005") << "Sales" << 9
                              << "SELECT DATABASEPROPERTYEX(N'Sales', 'UserAccess') AS UserAccess";
        QTest::newRow("2022") << "Sales" << 16
                              << "SELECT DATABASEPROPERTYEX(N'Sales', 'UserAccess') AS UserAccess";
        QTest::newRow("version unknown")
            << "Sales" << 0 << "SELECT DATABASEPROPERTYEX(N'Sales', 'UserAccess') AS UserAccess";
        QTest::newRow("quote, 2000")
            << "x'--" << 8 << "SELECT status FROM master.dbo.sysdatabases WHERE name = N'x''--'";
        QTest::newRow("quote, 2008 R2")
            << "x')--" << 10 << "SELECT DATABASEPROPERTYEX(N'x'')--', 'UserAccess') AS UserAccess";
        QTest::newRow("chinese, 2000")
            << QStringLiteral("销售数据") << 8
            << QStringLiteral(
                   "SELECT status FROM master.dbo.sysdatabases WHERE name = N'销售数据'");
    }
    void userAccessQueries() {
        QFETCH(QString, database);
        QFETCH(int, major);
        QFETCH(QString, expected);
        QCOMPARE(repair::userAccessQuery(database, major), expected);
    }

    void statements_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("major");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("2008 R2, plain") << "Sales" << 10 << dboptionRun("'Sales'", "[Sales]");
        QTest::newRow("2000") << "Sales" << 8 << dboptionRun("'Sales'", "[Sales]");
        QTest::newRow("2012") << "Sales" << 11 << alterRun("'Sales'", "[Sales]");
        QTest::newRow("2022") << "Sales" << 16 << alterRun("'Sales'", "[Sales]");
        QTest::newRow("version unknown") << "Sales" << 0 << alterRun("'Sales'", "[Sales]");
        QTest::newRow("quote, bracket and blank")
            << "O'Brien] Data" << 10 << dboptionRun("'O''Brien] Data'", "[O'Brien]] Data]");
        QTest::newRow("quote and bracket, 2022")
            << "O'Brien] Data" << 16 << alterRun("'O''Brien] Data'", "[O'Brien]] Data]");
        // Outside ASCII the literals are Unicode, so no code page of the server turns
        // the name into question marks; identifiers are Unicode anyway.
        QTest::newRow("chinese, 2008 R2")
            << QStringLiteral("销售数据") << 10
            << dboptionRun(QStringLiteral("N'销售数据'"), QStringLiteral("[销售数据]"));
        QTest::newRow("chinese, 2022")
            << QStringLiteral("销售数据") << 16
            << alterRun(QStringLiteral("N'销售数据'"), QStringLiteral("[销售数据]"));
        QTest::newRow("accented, quote")
            << QStringLiteral("Café's") << 10
            << dboptionRun(QStringLiteral("N'Café''s'"), QStringLiteral("[Café's]"));
        // Quotes that would end the literal or identifier early stay inside it.
        QTest::newRow("injection attempt")
            << "x'];DROP DATABASE y--" << 16
            << alterRun("'x''];DROP DATABASE y--'", "[x']];DROP DATABASE y--]");
    }
    void statements() {
        QFETCH(QString, database);
        QFETCH(int, major);
        QFETCH(QStringList, expected);
        QStringList sent;
        for (const repair::RepairStatement& s : repair::repairStatements(database, major))
            sent << s.sql;
        QCOMPARE(sent, expected);
        QCOMPARE(repair::multiUserStatement(database, major), expected.last());
    }

    // The other-sessions query names the database as the repair statements do, always as
    // a Unicode literal.
    void unicodeLiteral_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Sales"
                               << "N'Sales'";
        QTest::newRow("quote") << "O'Brien] Data"
                               << "N'O''Brien] Data'";
        QTest::newRow("chinese") << QStringLiteral("销售数据") << QStringLiteral("N'销售数据'");
        QTest::newRow("injection attempt") << "x');DROP DATABASE y--"
                                           << "N'x'');DROP DATABASE y--'";
    }
    void unicodeLiteral() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(repair::unicodeLiteral(name), expected);
    }

    // What a check reported, read from the server's own messages: mended damage is no
    // failure; anything left, or any other error, is.
    void dbccOutcome_data() {
        QTest::addColumn<QStringList>("messages"); // "number|sqlstate|text"
        QTest::addColumn<bool>("wholeDatabase");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<qint64>("found");
        QTest::addColumn<qint64>("fixed");
        QTest::addColumn<QStringList>("objects"); // "name found fixed"
        const QString repaired = QStringLiteral("\n\tThe error has been repaired.");
        QTest::newRow("healthy database")
            << QStringList{"2536|01000|DBCC results for 'Sales'.",
                           "8989|01000|CHECKDB found 0 allocation errors and 0 consistency "
                           "errors in database 'Sales'.",
                           "2528|01000|DBCC execution completed."}
            << true << true << qint64(0) << qint64(0) << QStringList{};
        QTest::newRow("mended by the repair")
            << QStringList{"8951|42000|Table error: table 'Entries' (ID 1). Data row does not "
                           "have a matching index row." +
                               repaired,
                           "8990|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in table 'Entries' (object ID 1).",
                           "8949|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in table 'Entries' (object ID 1).",
                           "8989|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in database 'Ledger'.",
                           "8912|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in database 'Ledger'."}
            << true << true << qint64(1) << qint64(1) << QStringList{"Entries 1 1"};
        QTest::newRow("left unmended")
            << QStringList{"8928|42000|Object ID 2: Page (1:153) could not be processed.  See "
                           "other errors for details.\n\tThe repair level on the DBCC statement "
                           "caused this repair to be bypassed.",
                           "8990|01000|CHECKDB found 0 allocation errors and 2 consistency errors "
                           "in table 'Old' (object ID 2).",
                           "8989|01000|CHECKDB found 0 allocation errors and 2 consistency errors "
                           "in database 'Archive'.",
                           "8958|01000|repair_allow_data_loss is the minimum repair level for the "
                           "errors found by DBCC CHECKDB (Archive, repair_rebuild)."}
            << true << false << qint64(2) << qint64(0) << QStringList{"Old 2 0"};
        QTest::newRow("per-table checks, one mended")
            << QStringList{"8990|01000|CHECKTABLE found 0 allocation errors and 1 consistency "
                           "errors in table 'A' (object ID 5).",
                           "8949|01000|CHECKTABLE fixed 0 allocation errors and 1 consistency "
                           "errors in table 'A' (object ID 5).",
                           "8990|01000|CHECKTABLE found 0 allocation errors and 0 consistency "
                           "errors in table 'B' (object ID 6)."}
            << false << true << qint64(1) << qint64(1) << QStringList{"A 1 1"};
        QTest::newRow("another error")
            << QStringList{"7919|42000|Repair statement not processed. Database needs to be in "
                           "single user mode."}
            << true << false << qint64(0) << qint64(0) << QStringList{};
        QTest::newRow("fixed not tied to an object (raised at severity 16)")
            << QStringList{"8954|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "not associated with any single object.",
                           "8950|42000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "not associated with any single object.",
                           "8989|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in database 'X'.",
                           "8912|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in database 'X'."}
            << true << true << qint64(1) << qint64(1) << QStringList{"(database) 1 1"};
        // 8955 names the data row of the 8951 before it; it carries no repair note of its own.
        QTest::newRow("mended, 8951 with its 8955")
            << QStringList{"8951|42000|Table error: table 'Entries' (ID 1). Data row does not "
                           "have a matching index row." +
                               repaired,
                           "8955|42000|Data row (1:153:0) identified by (HEAP RID = (1:153:0)) "
                           "with index values 'ID = 1 and HEAP RID = (1:153:0)'.",
                           "8990|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in table 'dbo.Entries' (object ID 1).",
                           "8949|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in table 'dbo.Entries' (object ID 1).",
                           "8989|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in database 'Ledger'.",
                           "8912|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in database 'Ledger'."}
            << true << true << qint64(1) << qint64(1) << QStringList{"dbo.Entries 1 1"};
        QTest::newRow("8951 with its 8955, not mended")
            << QStringList{"8951|42000|Table error: table 'Entries' (ID 1). Data row does not "
                           "have a matching index row.",
                           "8955|42000|Data row (1:153:0) identified by (HEAP RID = (1:153:0)) "
                           "with index values 'ID = 1 and HEAP RID = (1:153:0)'.",
                           "8990|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in table 'dbo.Entries' (object ID 1).",
                           "8989|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in database 'Ledger'."}
            << true << false << qint64(1) << qint64(0) << QStringList{"dbo.Entries 1 0"};
        // The database's total counts what no table's line does (allocation, system tables).
        QTest::newRow("database total above the tables' sum")
            << QStringList{"8990|01000|CHECKDB found 0 allocation errors and 1 consistency errors "
                           "in table 'dbo.A' (object ID 5).",
                           "8949|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in table 'dbo.A' (object ID 5).",
                           "8989|01000|CHECKDB found 2 allocation errors and 1 consistency errors "
                           "in database 'X'.",
                           "8912|01000|CHECKDB fixed 0 allocation errors and 1 consistency errors "
                           "in database 'X'."}
            << true << false << qint64(3) << qint64(1) << QStringList{"dbo.A 1 1"};
    }
    void dbccOutcome() {
        QFETCH(QStringList, messages);
        QFETCH(bool, wholeDatabase);
        QFETCH(bool, succeeded);
        QFETCH(qint64, found);
        QFETCH(qint64, fixed);
        QFETCH(QStringList, objects);
        std::vector<serveraccess::OdbcDiagnostic> diagnostics;
        for (const QString& m : messages) {
            const QStringList parts = m.split(u'|');
            diagnostics.push_back({parts[1], parts[0].toInt(), parts.mid(2).join(u'|')});
        }
        const repair::DbccOutcome o = repair::readDbccOutcome(diagnostics, wholeDatabase);
        QCOMPARE(o.succeeded(), succeeded);
        QCOMPARE(o.found, found);
        QCOMPARE(o.fixed, fixed);
        QStringList got;
        for (const repair::ObjectDamage& d : o.objects)
            got << QStringLiteral("%1 %2 %3").arg(d.object).arg(d.found).arg(d.fixed);
        QCOMPARE(got, objects);
    }
};

QTEST_GUILESS_MAIN(TestRepairStatements)
#include "tst_repairstatements.moc"
