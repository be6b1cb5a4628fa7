// The repair history view: a history of 5,000 runs listed at once, filtered by server or
// database, the details of a run, and the selected runs exported as exactly their records.
#include "window/ChineseFileColumns.h"
#include "window/HistoryDialog.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Runs = 5000;

// Run i: a started and a finished record, linked by its id; every 7th run's finishing
// record says the database may be single-user.
QByteArray started(int i) {
    return QStringLiteral(
               R"j({"event":"started","runId":"run-%1","time":"2026-01-01T00:00:00.000Z",)j"
               R"j("server":"srv%2","database":"db%1","authentication":"sql","login":"sa",)j"
               R"j("undoStatement":"ALTER DATABASE [db%1] SET MULTI_USER"})j")
        .arg(i)
        .arg(i % 10)
        .toUtf8();
}

QByteArray finished(int i) {
    const bool single = i % 7 == 0;
    return QStringLiteral(
               R"j({"event":"finished","runId":"run-%1","time":"2026-01-01T00:00:00.000Z",)j"
               R"j("endTime":"2026-01-01T00:00:02.500Z","durationMs":2500,)j"
               R"j("server":"srv%2","database":"db%1","outcome":"%3",)j"
               R"j("statements":[{"sql":"DBCC CHECKDB('db%1', REPAIR_REBUILD)",)j"
               R"j("outcome":"%4","messages":[{"number":8928,"text":"Object ID 5"}]}],)j"
               R"j("mayBeSingleUser":%5%6})j")
        .arg(i)
        .arg(i % 10)
        .arg(single ? "failed" : "repaired", single ? "failed" : "ok", single ? "true" : "false",
             single ? QStringLiteral(R"j(,"undoStatement":"ALTER DATABASE [db%1] SET MULTI_USER")j")
                          .arg(i)
                    : QString())
        .toUtf8();
}

} // namespace

class TestHistoryView : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;

  private slots:
    void initTestCase() {
        path = dir.filePath(QStringLiteral("repair-history.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The runs interleave as concurrent runs do: each started record a run ahead.
        file.write(started(0) + '\n');
        for (int i = 0; i < Runs; ++i) {
            if (i + 1 < Runs)
                file.write(started(i + 1) + '\n');
            file.write(finished(i) + '\n');
        }
    }

    void listsEveryRun() {
        window::HistoryDialog dialog(path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QAbstractItemModel* m = dialog.view()->model();
        QCOMPARE(m->rowCount(), Runs);
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("修复"));
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("srv0"));
        QCOMPARE(m->index(4999, 3).data().toString(), QStringLiteral("db4999"));
        QCOMPARE(m->index(7, 4).data().toString(), QStringLiteral("修复失败"));
        QCOMPARE(m->index(8, 4).data().toString(), QStringLiteral("修复完成"));
        QCOMPARE(m->index(8, 5).data().toString(), QStringLiteral("2.5 秒"));
    }

    void filterAndDetails_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        QTest::newRow("server") << "srv3" << Runs / 10;
        QTest::newRow("database") << "db4242" << 1;
        QTest::newRow("neither") << "nothing" << 0;
    }
    void filterAndDetails() {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        window::HistoryDialog dialog(path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.filter()->setFocus();
        QTest::keyClicks(dialog.filter(), typed);
        QCOMPARE(dialog.view()->model()->rowCount(), rows);
        if (typed == "db4242") {
            dialog.view()->setFocus();
            dialog.view()->selectRow(0);
            const QString d = dialog.details()->toPlainText();
            // As the run's message box said it.
            QVERIFY2(
                d.contains(QStringLiteral("发送的语句: DBCC CHECKDB('db4242', REPAIR_REBUILD)\n"
                                          "服务器的消息:\n    8928: Object ID 5\n")),
                qPrintable(d));
            QVERIFY(d.contains(QStringLiteral("ALTER DATABASE [db4242] SET MULTI_USER")));
        }
    }

    // Two runs selected: their four records, nothing else.
    void exportsTheSelectedRuns() {
        window::HistoryDialog dialog(path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView* view = dialog.view();
        view->selectRow(10);
        const QModelIndex other = view->model()->index(4321, 0);
        view->selectionModel()->select(other,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
        const QString out = dir.filePath(QStringLiteral("export.jsonl"));
        QString why;
        QVERIFY2(dialog.exportSelected(out, &why), qPrintable(why));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), started(10) + '\n' + finished(10) + '\n' + started(4321) + '\n' +
                                     finished(4321) + '\n');
    }

    // Ctrl+End moves to the last run without selecting it: that run is exported. With no
    // current run either, nothing is written and the reason says what to do.
    void exportsTheCurrentRunWhenNoneIsSelected() {
        window::HistoryDialog dialog(path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableView* view = dialog.view();
        const QString out = dir.filePath(QStringLiteral("current.jsonl"));
        QString why;
        view->selectionModel()->clear();
        QVERIFY(!dialog.exportSelected(out, &why));
        QCOMPARE(why, QStringLiteral("没有可导出的修复记录：请先在列表中选择一条或多条记录。"));
        QVERIFY(!QFile::exists(out));

        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(!view->selectionModel()->hasSelection());
        QVERIFY2(dialog.exportSelected(out, &why), qPrintable(why));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), started(Runs - 1) + '\n' + finished(Runs - 1) + '\n');
    }

    // Qt's file dialog, as the export opens it: a folder's type and the dates in Chinese.
    void fileDialogColumnsInChinese() {
        QFileSystemModel files;
        const QModelIndex root = files.setRootPath(dir.path());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        window::ChineseFileColumns shown;
        shown.setSourceModel(&files);
        QModelIndex sub;
        QTRY_VERIFY((sub = files.index(dir.filePath(QStringLiteral("sub")))).isValid());
        const QModelIndex row = shown.mapFromSource(sub);
        QCOMPARE(shown.index(row.row(), 2, row.parent()).data().toString(),
                 QStringLiteral("文件夹"));
        QTRY_VERIFY(files.lastModified(sub).isValid()); // read in the background
        const QDateTime when = files.lastModified(sub);
        QCOMPARE(shown.index(row.row(), 3, row.parent()).data().toString(),
                 when.toString(QStringLiteral("yyyy/M/d HH:mm")));
        Q_UNUSED(root);
    }
};

QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
