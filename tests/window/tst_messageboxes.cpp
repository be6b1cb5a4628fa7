// The program's message box with one more button (the new certificate's acceptance): only
// that button, by click or by its own Alt key, takes the choice; Enter and Esc leave it.
#include "window/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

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
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
