// The database combo box keeps its entries packed: every way QComboBox edits a model must
// still leave the right texts in the right order, with consistent model signals.

#include "window/DropDownComboBox.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QtTest>

namespace {

QStringList texts(const QComboBox& box) {
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

serveraccess::PackedStringList packed(const QStringList& names) {
    serveraccess::PackedStringList list;
    for (const QString& n : names)
        list.append(n);
    return list;
}

} // namespace

class TestNameList : public QObject {
    Q_OBJECT
  private slots:
    void comboBoxEditsKeepEveryText();
    void setNamesSelectsTheFirstLikeAddItems();
};

void TestNameList::comboBoxEditsKeepEveryText() {
    window::DropDownComboBox box;
    QAbstractItemModelTester tester(box.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    box.addItems({QStringLiteral("master"), QString(), QStringLiteral("销售数据")});
    QCOMPARE(texts(box), (QStringList{"master", "", "销售数据"}));
    box.insertItem(1, QStringLiteral("O'Brien]Data"));
    box.setItemText(2, QStringLiteral("tempdb"));
    QCOMPARE(texts(box), (QStringList{"master", "O'Brien]Data", "tempdb", "销售数据"}));
    box.removeItem(1);
    box.addItem(QStringLiteral("Sales"));
    QCOMPARE(texts(box), (QStringList{"master", "tempdb", "销售数据", "Sales"}));
    QCOMPARE(box.findText(QStringLiteral("销售数据")), 2);
    box.setNames(packed({QStringLiteral("model"), QStringLiteral("msdb")}));
    QCOMPARE(texts(box), (QStringList{"model", "msdb"}));
    box.clear();
    QCOMPARE(box.count(), 0);
    box.setNames(packed({}));
    QCOMPARE(box.count(), 0);
    QCOMPARE(box.currentIndex(), -1);
}

void TestNameList::setNamesSelectsTheFirstLikeAddItems() {
    window::DropDownComboBox added, set;
    added.addItems({QStringLiteral("master"), QStringLiteral("Sales")});
    set.setNames(packed({QStringLiteral("master"), QStringLiteral("Sales")}));
    QCOMPARE(set.currentIndex(), added.currentIndex());
    QCOMPARE(set.currentText(), QStringLiteral("master"));
}

QTEST_MAIN(TestNameList)
#include "tst_namelist.moc"
