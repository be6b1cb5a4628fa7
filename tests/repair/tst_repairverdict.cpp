// What a run came to, judged from its report: each row a report as the run builds it from
// the server's own messages, and the kind and numbers the front doors word.
#include "repair/RepairVerdict.h"

#include <QTest>

using repair::RepairOutcome;
using repair::RepairReport;
using repair::RepairStep;
using repair::RepairVerdict;
using repair::StatementRecord;
using Kind = RepairVerdict::Kind;
using serveraccess::OdbcDiagnostic;

Q_DECLARE_METATYPE(repair::RepairReport)

namespace {

OdbcDiagnostic info(int number, const char* text) {
    return {QStringLiteral("01000"), number, QString::fromUtf8(text)};
}
OdbcDiagnostic error(int number, const char* text) {
    return {QStringLiteral("42000"), number, QString::fromUtf8(text)};
}

StatementRecord sent(RepairStep step, StatementRecord::Result result,
                     std::vector<OdbcDiagnostic> messages = {}) {
    StatementRecord s;
    s.step = step;
    s.result = result;
    s.messages = std::move(messages);
    for (const OdbcDiagnostic& m : s.messages)
        if (serveraccess::isError(m) && !s.error)
            s.error = m;
    if (step == RepairStep::CheckDatabase || step == RepairStep::CheckTables)
        s.dbcc = repair::readDbccOutcome(s.messages, step == RepairStep::CheckDatabase);
    return s;
}

const StatementRecord::Result Ok = StatementRecord::Result::Ok;
const StatementRecord::Result Failed = StatementRecord::Result::Failed;

// The whole run as far as `last` went, each statement before it answered without error.
RepairReport run(RepairOutcome outcome, std::vector<StatementRecord> tail) {
    RepairReport r;
    r.database = QStringLiteral("Ledger");
    r.outcome = outcome;
    const RepairStep first = tail.front().step;
    for (int step = 0; step < int(first); ++step)
        r.statements.push_back(sent(RepairStep(step), Ok));
    for (StatementRecord& s : tail)
        r.statements.push_back(std::move(s));
    if (outcome == RepairOutcome::Failed)
        r.failedAt = r.statements.size() - 1;
    return r;
}

const OdbcDiagnostic CleanDatabase =
    info(8989, "CHECKDB found 0 allocation errors and 0 consistency errors in database 'Ledger'.");

} // namespace

class TestRepairVerdict : public QObject {
    Q_OBJECT

  private slots:
    void verdict_data() {
        QTest::addColumn<RepairReport>("report");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("found");
        QTest::addColumn<qint64>("fixed");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("linkLost");

        QTest::newRow("healthy") << run(RepairOutcome::Repaired,
                                        {sent(RepairStep::CheckDatabase, Ok, {CleanDatabase}),
                                         sent(RepairStep::UseDatabase, Ok),
                                         sent(RepairStep::CheckTables, Ok),
                                         sent(RepairStep::MultiUser, Ok)})
                                 << int(Kind::Healthy) << qint64(0) << qint64(0) << 0 << false;

        QTest::newRow("mended by CHECKDB and by the tables' checks")
            << run(RepairOutcome::Repaired,
                   {sent(RepairStep::CheckDatabase, Ok,
                         {error(8951, "Table error: table 'Entries' (ID 901578250). Data row does "
                                      "not have a matching index row. The error has been "
                                      "repaired."),
                          info(8990, "CHECKDB found 0 allocation errors and 1 consistency errors "
                                     "in table 'Entries' (object ID 901578250)."),
                          info(8949, "CHECKDB fixed 0 allocation errors and 1 consistency errors "
                                     "in table 'Entries' (object ID 901578250)."),
                          info(8989, "CHECKDB found 0 allocation errors and 1 consistency errors "
                                     "in database 'Ledger'."),
                          info(8912, "CHECKDB fixed 0 allocation errors and 1 consistency errors "
                                     "in database 'Ledger'.")}),
                    sent(RepairStep::UseDatabase, Ok),
                    sent(RepairStep::CheckTables, Ok,
                         {info(8990, "CHECKTABLE found 0 allocation errors and 2 consistency "
                                     "errors in table 'Lines' (object ID 5)."),
                          info(8949, "CHECKTABLE fixed 0 allocation errors and 2 consistency "
                                     "errors in table 'Lines' (object ID 5).")}),
                    sent(RepairStep::MultiUser, Ok)})
            << int(Kind::Mended) << qint64(3) << qint64(3) << 0 << false;

        QTest::newRow("damage REPAIR_REBUILD cannot mend")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::CheckDatabase, Failed,
                         {error(8939, "Table error: Object ID 5, index ID 0, page (1:158). Test "
                                      "(IS_OFF (BUF_IOERR, pBUF->bstat)) failed."),
                          info(8990, "CHECKDB found 0 allocation errors and 2 consistency errors "
                                     "in table 'History' (object ID 5)."),
                          info(8989, "CHECKDB found 0 allocation errors and 2 consistency errors "
                                     "in database 'Archive'."),
                          info(8958, "repair_allow_data_loss is the minimum repair level for the "
                                     "errors found by DBCC CHECKDB (Archive, repair_rebuild).")})})
            << int(Kind::DamageLeft) << qint64(2) << qint64(0) << 8939 << false;

        QTest::newRow("one of two left by the tables' checks")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::CheckTables, Failed,
                         {info(8990, "CHECKTABLE found 0 allocation errors and 2 consistency "
                                     "errors in table 'Lines' (object ID 5)."),
                          info(8949, "CHECKTABLE fixed 0 allocation errors and 1 consistency "
                                     "errors in table 'Lines' (object ID 5).")})})
            << int(Kind::DamageLeft) << qint64(2) << qint64(1) << 0 << false;

        QTest::newRow("another session inside: single-user refused")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::SingleUser, Failed,
                         {error(5070, "Database state cannot be changed while other users are "
                                      "using the database 'Busy'"),
                          error(5069, "ALTER DATABASE statement failed.")})})
            << int(Kind::Busy) << qint64(0) << qint64(0) << 5070 << false;

        // Errors that say nothing about the data: never "damage left".
        QTest::newRow("single-user taken by another session (924)")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::CheckDatabase, Failed,
                         {error(924, "Database 'Ledger' is already open and can only have one "
                                     "user at a time.")})})
            << int(Kind::CouldNotCheck) << qint64(0) << qint64(0) << 924 << false;
        QTest::newRow("repair without single-user mode (7919)")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::CheckDatabase, Failed,
                         {error(7919, "Repair statement not processed. Database needs to be in "
                                      "single user mode.")})})
            << int(Kind::CouldNotCheck) << qint64(0) << qint64(0) << 7919 << false;
        QTest::newRow("no permission to alter the database")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::SingleUser, Failed,
                         {error(5011, "User does not have permission to alter database 'Ledger', "
                                      "the database does not exist, or the database is not in a "
                                      "state that allows access checks."),
                          error(5069, "ALTER DATABASE statement failed.")})})
            << int(Kind::CouldNotCheck) << qint64(0) << qint64(0) << 5011 << false;
        QTest::newRow("single-user held by another session on the way in (5064)")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::SingleUser, Failed,
                         {error(5064, "Changes to the state or options of database 'Ledger' "
                                      "cannot be made at this time. The database is in "
                                      "single-user mode, and a user is currently connected to "
                                      "it."),
                          error(5069, "ALTER DATABASE statement failed.")})})
            << int(Kind::CouldNotCheck) << qint64(0) << qint64(0) << 5064 << false;
        {
            StatementRecord lost =
                sent(RepairStep::CheckTables, StatementRecord::Result::LinkLost,
                     {{QStringLiteral("08S01"), 0, QStringLiteral("Communication link failure")}});
            QTest::newRow("link lost during the tables' checks")
                << run(RepairOutcome::Failed, {std::move(lost)}) << int(Kind::CouldNotCheck)
                << qint64(0) << qint64(0) << 0 << true;
        }

        QTest::newRow("cancelled during CHECKDB")
            << run(RepairOutcome::Cancelled,
                   {sent(RepairStep::CheckDatabase, StatementRecord::Result::Cancelled)})
            << int(Kind::Cancelled) << qint64(0) << qint64(0) << 0 << false;
        QTest::newRow("checked, but multi-user mode refused at the end")
            << run(RepairOutcome::Failed,
                   {sent(RepairStep::CheckDatabase, Ok, {CleanDatabase}),
                    sent(RepairStep::UseDatabase, Ok), sent(RepairStep::CheckTables, Ok),
                    sent(RepairStep::MultiUser, Failed,
                         {error(5064, "Changes to the state or options of database 'Ledger' "
                                      "cannot be made at this time. The database is in "
                                      "single-user mode, and a user is currently connected to "
                                      "it.")})})
            << int(Kind::Failed) << qint64(0) << qint64(0) << 5064 << false;
    }

    void verdict() {
        QFETCH(RepairReport, report);
        QFETCH(int, kind);
        QFETCH(qint64, found);
        QFETCH(qint64, fixed);
        QFETCH(int, reason);
        QFETCH(bool, linkLost);
        const RepairVerdict v = repair::repairVerdict(report);
        QCOMPARE(int(v.kind), kind);
        QCOMPARE(v.found, found);
        QCOMPARE(v.fixed, fixed);
        QCOMPARE(v.reason, reason);
        QCOMPARE(v.linkLost, linkLost);
    }
};

QTEST_APPLESS_MAIN(TestRepairVerdict)
#include "tst_repairverdict.moc"
