// The program's message box with one more button (the new certificate's acceptance): only
// that button, by click or by its own Alt key, takes the choice; Enter and Esc leave it.
// And the details, however long: the box stays resizable and on the screen, and every line
// can be reached, selected and copied with the keyboard.
#include "window/MessageBoxes.h"
#include "window/ResizableMessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

// As long as a real outcome's details: many lines, some wider than the screen.
QString longDetails(int lines, int width) {
    QStringList all{QStringLiteral("发现 2 个错误，其中 2 个无法用 REPAIR_REBUILD 修复。")};
    for (int i = 1; i < lines - 1; ++i)
        all << QStringLiteral("    %1: ").arg(8928 + i) + QString(width, u'x');
    all << QStringLiteral("已发送: ALTER DATABASE [Archive] SET MULTI_USER (成功)");
    return all.join(u'\n');
}

QPushButton* detailsButton(QMessageBox& box) {
    for (QAbstractButton* b : box.buttons())
        if (box.buttonRole(b) == QMessageBox::ActionRole && box.standardButton(b) == 0)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

class TestMessageBoxes : public QObject {
    Q_OBJECT

  private slots:
    void onlyTheChoiceTakesIt_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("clickChoice");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << false;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false << false;
        QTest::newRow("Alt+A") << int(Qt::Key_A) << int(Qt::AltModifier) << false << true;
        QTest::newRow("click") << 0 << 0 << true << true;
    }
    void onlyTheChoiceTakesIt() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, clickChoice);
        QFETCH(bool, taken);
        QWidget owner;
        owner.show();
        QString buttons;
        QString details;
        bool answered = false;
        // Answers the box once it runs its own loop.
        QTimer::singleShot(0, &owner, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* b : box->buttons())
                buttons += b->text() + u'|';
            details = box->detailedText();
            answered = true;
            if (clickChoice) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == QStringLiteral("接受新证书(&A)"))
                        b->click();
            } else {
                // The Alt key of a button is a shortcut of its active window.
                box->activateWindow();
                if (!QTest::qWaitForWindowActive(box))
                    return;
                QTest::keyClick(box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            }
            // A button's Alt key clicks it after a short animation. A key that closed nothing:
            // the test fails on the answer, not by hanging.
            for (int i = 0; i < 100 && box->isVisible(); ++i)
                QTest::qWait(10);
            if (box->isVisible())
                box->done(-1);
        });
        window::QtMessageBoxes boxes;
        const bool result =
            boxes.informWithChoice(&owner, QStringLiteral("数据库连接失败!"),
                                   QStringLiteral("细节"), QStringLiteral("接受新证书(&A)"));
        QVERIFY(answered);
        QVERIFY2(buttons.contains(QStringLiteral("接受新证书(&A)|")), qPrintable(buttons));
        QCOMPARE(details, QStringLiteral("细节"));
        QCOMPARE(result, taken);
    }

    void detailsAreWhole_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("width");
        QTest::newRow("a few short lines") << 4 << 20;
        QTest::newRow("more lines than the screen holds") << 200 << 60;
        QTest::newRow("lines wider than the screen") << 30 << 400;
    }
    void detailsAreWhole() {
        QFETCH(int, lines);
        QFETCH(int, width);
        const QString details = longDetails(lines, width);
        QWidget owner;
        owner.show();
        window::ResizableMessageBox box(QMessageBox::Information, QStringLiteral("提示"),
                                        QStringLiteral("数据库修复失败!"), QMessageBox::Ok, &owner);
        box.setDetails(details);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QPushButton* toggle = detailsButton(box);
        QVERIFY(toggle);
        toggle->click();
        QTextEdit* area = box.detailsArea();
        QVERIFY(area && area->isVisible());
        const QRect screen = box.screen()->availableGeometry();

        // Not fixed by Qt: the window manager may make it larger or smaller.
        QCOMPARE(box.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY2(screen.contains(box.geometry()), "the box runs past the screen");
        // What the details need is given, up to the screen.
        if (lines < 10 && width < 100)
            QCOMPARE(area->verticalScrollBar()->maximum(), 0);

        // Tab reaches the details; Ctrl+End shows the last line inside the box.
        for (int i = 0; i < 4 && QApplication::focusWidget() != area; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), area);
        QTest::keyClick(area, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(area, Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(area->textCursor().selectedText(),
                 QStringLiteral("已发送: ALTER DATABASE [Archive] SET MULTI_USER (成功)"));
        const QRect lastLine = area->cursorRect();
        QVERIFY2(area->viewport()->rect().contains(lastLine), "the last line is out of sight");
        const QRect inBox(area->viewport()->mapTo(&box, lastLine.topLeft()), lastLine.size());
        QVERIFY(box.rect().contains(inBox));
        // Every line is copied whole.
        QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), details);

        // A size the operator gives stays, also once the layout is asked again.
        const QSize chosen = (box.size() + box.minimumSize()) / 2 + QSize(0, 1);
        box.resize(chosen);
        box.layout()->invalidate();
        QCoreApplication::sendPostedEvents(&box, QEvent::LayoutRequest);
        QCOMPARE(box.size(), chosen);
        box.done(0);
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
