#include "app/VelkaroApplication.h"
#include "serveraccess/Connection.h"
#include "serveraccess/OdbcEnvironment.h"
#include "testsupport/RecordingServices.h"
#include "window/DropDownComboBox.h"
#include "window/ErrorText.h"
#include "window/LinkLabel.h"
#include "window/ReportDetails.h"
#include "window/ServerComboBox.h"
#include "window/UntMain.h"
#include "window/VisibleName.h"

#include <QAccessible>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <optional>

// The window without servers around: no discovery targets, no stand-in.
class TestMainWindow : public QObject {
    Q_OBJECT

    testsupport::RecordingMessageBoxes boxes;
    testsupport::RecordingUrlOpener opener;
    std::optional<serveraccess::OdbcEnvironment> odbc;

    std::unique_ptr<window::TFrmMain> makeWindow() {
        auto w = std::make_unique<window::TFrmMain>(window::FrmMainServices{&boxes, &opener, {}});
        w->show();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            qWarning("window did not become active");
        return w;
    }

    // The widgets the focus visits, pressing Tab from wherever it is now.
    static QStringList tabWalk(int steps) {
        QStringList visited;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        return visited;
    }

  private slots:
    void initTestCase() { static_cast<VelkaroApplication*>(qApp)->setMessageBoxes(&boxes); }
    void init() {
        boxes.shown.clear();
        opener.opened.clear();
        odbc.emplace();
    }
    void cleanup() { odbc.reset(); }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        const QString url = QStringLiteral("www.velkaro.example");
        QTest::newRow("Panel1") << "Panel1"
                                << "FrmMain" << QRect(0, 0, 376, 101) << QString();
        QTest::newRow("Label2") << "Label2"
                                << "Panel1" << QRect(8, 3, 357, 24) << "MS SQL SERVER Velkaro";
        QTest::newRow("Label1") << "Label1"
                                << "Panel1" << QRect(10, 33, 120, 12) << "Ostrelan";
        QTest::newRow("Label8") << "Label8"
                                << "Panel1" << QRect(242, 33, 120, 12) << url;
        QTest::newRow("Label9") << "Label9"
                                << "Panel1" << QRect(10, 49, 354, 12) << QString();
        QTest::newRow("Label7") << "Label7"
                                << "Panel1" << QRect(10, 66, 330, 12)
                                << QStringLiteral(
                                       "用户使用\"修复\"功能前,请先做好备份,并退出所有用户连接!!!");
        QTest::newRow("Label10") << "Label10"
                                 << "Panel1" << QRect(10, 82, 282, 12)
                                 << QStringLiteral(
                                        "最新版本请到\"www.velkaro.example\"网上进行下载!");
        QTest::newRow("GroupBox1")
            << "GroupBox1"
            << "FrmMain" << QRect(0, 101, 376, 166) << QStringLiteral("数据库连接设置");
        QTest::newRow("Label3") << "Label3"
                                << "GroupBox1" << QRect(16, 19, 54, 12)
                                << QStringLiteral("服务器名:");
        QTest::newRow("CmbServer") << "CmbServer"
                                   << "GroupBox1" << QRect(96, 15, 264, 20) << QString();
        QTest::newRow("GroupBox2")
            << "GroupBox2"
            << "GroupBox1" << QRect(16, 38, 345, 41) << QStringLiteral("身份验证模式");
        QTest::newRow("rdo0") << "rdo0"
                              << "GroupBox2" << QRect(25, 16, 137, 17)
                              << QStringLiteral("SQL SERVER身份验证");
        QTest::newRow("rdo1") << "rdo1"
                              << "GroupBox2" << QRect(185, 16, 137, 17)
                              << QStringLiteral("Windows 身份验证");
        QTest::newRow("Label4") << "Label4"
                                << "GroupBox1" << QRect(16, 89, 42, 12)
                                << QStringLiteral("用户名:");
        QTest::newRow("EdtUid") << "EdtUid"
                                << "GroupBox1" << QRect(96, 86, 264, 20) << "sa";
        QTest::newRow("Label5") << "Label5"
                                << "GroupBox1" << QRect(16, 113, 30, 12) << QStringLiteral("密码:");
        QTest::newRow("EdtPwd") << "EdtPwd"
                                << "GroupBox1" << QRect(96, 110, 264, 20) << QString();
        QTest::newRow("Label6") << "Label6"
                                << "GroupBox1" << QRect(16, 138, 54, 12)
                                << QStringLiteral("数据库名:");
        QTest::newRow("CmbDb") << "CmbDb"
                               << "GroupBox1" << QRect(96, 134, 264, 20) << QString();
        QTest::newRow("BtnOk") << "BtnOk"
                               << "FrmMain" << QRect(66, 273, 83, 30) << QStringLiteral("修复(&O)");
        QTest::newRow("BtnExit") << "BtnExit"
                                 << "FrmMain" << QRect(226, 273, 83, 30)
                                 << QStringLiteral("退出(&E)");
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        window::TFrmMain w(window::FrmMainServices{&boxes, &opener, {}});
        auto* widget = w.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(widget))
            shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(widget))
            shown = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            shown = g->title();
        else if (auto* e = qobject_cast<QLineEdit*>(widget))
            shown = e->text();
        else if (auto* c = qobject_cast<QComboBox*>(widget))
            shown = c->currentText();
        QCOMPARE(shown, text);
    }

    void initialState() {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("SQL Velkaro(V3.0)"));
        QCOMPARE(w->size(), QSize(376, 308));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(
            !(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(w->rdo0->isChecked());
        QVERIFY(!w->rdo1->isChecked());
        QVERIFY(!w->EdtUid->isEnabled());
        QVERIFY(w->EdtPwd->isEnabled());
        QCOMPARE(w->EdtPwd->echoMode(), QLineEdit::Password);
        QVERIFY(w->CmbServer->isEditable());
        QCOMPARE(w->CmbServer->count(), 0);
        QVERIFY(!w->CmbDb->isEditable());
        QCOMPARE(w->CmbDb->count(), 0);
        QCOMPARE(w->CmbDb->currentIndex(), -1);
        QVERIFY(w->connection());
        QVERIFY(!w->connection()->connected());
        QCOMPARE(w->Label7->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(w->Label2->palette().color(QPalette::WindowText), QColor(0, 77, 0));
        QCOMPARE(w->Label10->palette().color(QPalette::WindowText), QColor(128, 0, 64));
        QCOMPARE(w->Label2->font().pixelSize(), 24);
        QVERIFY(w->Label2->font().bold());
        QCOMPARE(w->Label10->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w->Label8->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w->Panel1->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(boxes.shown.isEmpty());
    }

    // The banner's 12-pixel rows show their text whole: no descender or end cut off.
    void bannerTextFitsItsRows() {
        window::TFrmMain w(window::FrmMainServices{&boxes, &opener, {}});
        for (QLabel* label : {w.Label1, static_cast<QLabel*>(w.Label8), w.Label9, w.Label7,
                              static_cast<QLabel*>(w.Label10)}) {
            QCOMPARE(label->height(), 12);
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.height() <= label->height(), qPrintable(label->objectName()));
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
        }
        QCOMPARE(w.Label8->text(), QStringLiteral("www.velkaro.example"));
    }

    void tabOrder() {
        auto w = makeWindow();
        w->CmbServer->setFocus();
        QCOMPARE(tabWalk(6),
                 (QStringList{"EdtPwd", "CmbDb", "rdo0", "BtnOk", "BtnExit", "CmbServer"}));
        QTest::mouseClick(w->rdo1, Qt::LeftButton);
        QVERIFY(w->rdo1->isChecked());
        w->CmbServer->setFocus();
        QCOMPARE(tabWalk(5), (QStringList{"CmbDb", "rdo1", "BtnOk", "BtnExit", "CmbServer"}));
    }

    // Tab and Shift+Tab into the authentication mode stop on the checked button, whichever
    // had the focus before and however the mode was set.
    void radioTabStops_data() {
        QTest::addColumn<bool>("visitedSqlFirst"); // the focus was in "SQL SERVER身份验证"
        QTest::addColumn<bool>("windowsFromCode"); // a remembered server chose the mode
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Shift+Tab from 修复(O), nothing visited")
            << false << false << "BtnOk" << true << "rdo0";
        QTest::newRow("Tab from 数据库名, nothing visited")
            << false << false << "CmbDb" << false << "rdo0";
        QTest::newRow("Shift+Tab from 修复(O), Windows set from code")
            << false << true << "BtnOk" << true << "rdo1";
        QTest::newRow("Tab from 数据库名, SQL visited, then Windows set from code")
            << true << true << "CmbDb" << false << "rdo1";
        QTest::newRow("Shift+Tab from 修复(O), SQL visited, then Windows set from code")
            << true << true << "BtnOk" << true << "rdo1";
    }
    void radioTabStops() {
        QFETCH(bool, visitedSqlFirst);
        QFETCH(bool, windowsFromCode);
        QFETCH(QString, from);
        QFETCH(bool, backwards);
        QFETCH(QString, expected);
        auto w = makeWindow();
        if (visitedSqlFirst) {
            w->rdo0->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), w->rdo0);
        }
        if (windowsFromCode)
            w->rdo1->setChecked(true); // as a remembered server's mode is set
        auto* start = w->findChild<QWidget*>(from);
        start->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);
        QTest::keyClick(start, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), expected);
    }

    void accelerators() {
        auto w = makeWindow();
        w->EdtPwd->setFocus();
        // Enter and Esc press nothing, wherever the focus is.
        for (QWidget* target :
             std::initializer_list<QWidget*>{w->EdtPwd, w->BtnOk, w->BtnExit, w->CmbServer}) {
            target->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(target, key);
        }
        QVERIFY(w->isVisible());
        QVERIFY(boxes.shown.isEmpty());

        w->EdtPwd->setFocus();
        QTest::keyClick(w->windowHandle(), Qt::Key_O, Qt::AltModifier);
        // A mnemonic presses the button visibly, so the click comes a moment later.
        QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("inform:数据库连接失败!")});
        QCOMPARE(boxes.shown.first().owner, w.get());

        QTest::keyClick(w->windowHandle(), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(!w->isVisible());
    }

    void errorDisplayText_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Login failed"
                                << "Login failed.";
        QTest::newRow("digit") << "error 42"
                               << "error 42.";
        QTest::newRow("chinese") << QStringLiteral("连接失败") << QStringLiteral("连接失败.");
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("bracket") << "(text)"
                                 << "(text)";
        QTest::newRow("blank") << "text "
                               << "text ";
        QTest::newRow("slash sorts above the full stop") << "a/b/"
                                                         << "a/b/.";
        QTest::newRow("hyphen sorts below") << "a-"
                                            << "a-";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorDisplayText() {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(window::errorDisplayText(raw), shown);
    }

    void authenticationMode() {
        auto w = makeWindow();
        w->EdtPwd->setText(QStringLiteral("secret"));
        w->CmbDb->addItems({"master", "Sales"});
        // Clicking the button that is already checked changes nothing.
        QTest::mouseClick(w->rdo0, Qt::LeftButton);
        QCOMPARE(w->EdtPwd->text(), QStringLiteral("secret"));
        QCOMPARE(w->CmbDb->count(), 2);

        QTest::mouseClick(w->rdo1, Qt::LeftButton);
        QVERIFY(!w->EdtPwd->isEnabled());
        QVERIFY(w->EdtPwd->text().isEmpty());
        QCOMPARE(w->CmbDb->count(), 0);
        QCOMPARE(w->CmbDb->currentIndex(), -1);
        QCOMPARE(w->EdtUid->text(), QStringLiteral("sa"));

        w->CmbDb->addItems({"master"});
        QTest::mouseClick(w->rdo1, Qt::LeftButton);
        QCOMPARE(w->CmbDb->count(), 1);

        QTest::mouseClick(w->rdo0, Qt::LeftButton);
        QVERIFY(w->EdtPwd->isEnabled());
        QVERIFY(w->EdtPwd->text().isEmpty());
        QCOMPARE(w->CmbDb->count(), 0);
        QCOMPARE(w->EdtUid->text(), QStringLiteral("sa"));
        QVERIFY(!w->EdtUid->isEnabled());
    }

    // Typing in CmbServer, keys as the operator presses them ("\b" is Backspace), starting
    // with ALPHA selected and the focus tabbed in, so its whole text is selected.
    void serverCompletion_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("handlerRan");
        QTest::newRow("first letter over the selection completes") << "a"
                                                                   << "ALPHA"
                                                                   << "LPHA" << false;
        QTest::newRow("first letter of another entry") << "B"
                                                       << "beta\\INST"
                                                       << "eta\\INST" << true;
        QTest::newRow("each further letter completes") << "bet"
                                                       << "beta\\INST"
                                                       << "a\\INST" << true;
        QTest::newRow("a letter that leads to the next entry") << "betah"
                                                               << "BETAHOST"
                                                               << "OST" << true;
        QTest::newRow("the selected name re-typed") << "alpha"
                                                    << "ALPHA"
                                                    << "" << false;
        QTest::newRow("a name that matches nothing") << "alz"
                                                     << "ALz"
                                                     << "" << false;
        QTest::newRow("matches nothing, then the selected name") << "z\balp"
                                                                 << "ALPHA"
                                                                 << "HA" << false;
        QTest::newRow("backspace drops the completed part") << "al\b"
                                                            << "AL"
                                                            << "" << false;
        QTest::newRow("backspace completes nothing") << "al\b\b"
                                                     << "A"
                                                     << "" << false;
        QTest::newRow("backspace, then another entry") << "a\b\bbetah"
                                                       << "BETAHOST"
                                                       << "OST" << true;
    }
    void serverCompletion() {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(bool, handlerRan);
        auto w = makeWindow();
        for (const char* name : {"ALPHA", "beta\\INST", "BETAHOST"})
            w->CmbServer->appendEntry(QString::fromLatin1(name));
        w->CmbServer->selectEntry(0);
        w->EdtPwd->setText(QStringLiteral("pw"));
        w->CmbDb->addItems({"master"});
        w->BtnExit->setFocus();
        QTest::keyClick(w->BtnExit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->CmbServer);
        QCOMPARE(w->CmbServer->lineEdit()->selectedText(), QStringLiteral("ALPHA"));

        for (QChar key : keys) {
            if (key == u'\b')
                QTest::keyClick(w->CmbServer, Qt::Key_Backspace);
            else
                QTest::keyClicks(w->CmbServer, QString(key));
        }
        QCOMPARE(w->CmbServer->currentText(), text);
        QCOMPARE(w->CmbServer->lineEdit()->selectedText(), selected);
        // CmbServerClick clears the password and the database list.
        QCOMPARE(w->EdtPwd->text().isEmpty(), handlerRan);
        QCOMPARE(w->CmbDb->count() == 0, handlerRan);
    }

    void serverPickedOrSetFromCode() {
        auto w = makeWindow();
        for (const char* name : {"ALPHA", "beta\\INST", "BETAHOST"})
            w->CmbServer->appendEntry(QString::fromLatin1(name));
        QCOMPARE(w->CmbServer->currentIndex(), -1);
        QVERIFY(w->CmbServer->currentText().isEmpty());
        w->CmbServer->setFocus();
        auto primeSettings = [&] {
            w->EdtPwd->setText(QStringLiteral("pw"));
            w->CmbDb->clear();
            w->CmbDb->addItems({"master"});
        };

        // Picking with the arrow keys counts as the operator's choice.
        primeSettings();
        QTest::keyClick(w->CmbServer, Qt::Key_Down);
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("ALPHA"));
        QVERIFY(w->EdtPwd->text().isEmpty());
        QCOMPARE(w->CmbDb->count(), 0);

        // A selection from code is silent.
        primeSettings();
        w->CmbServer->selectEntry(2);
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("BETAHOST"));
        QCOMPARE(w->EdtPwd->text(), QStringLiteral("pw"));
        QCOMPARE(w->CmbDb->count(), 1);
    }

    // Discovered names may arrive while the operator types.
    void appendingKeepsTheOperatorsText() {
        auto w = makeWindow();
        w->CmbServer->setFocus();
        QTest::keyClicks(w->CmbServer, "db");
        QTest::keyClick(w->CmbServer, Qt::Key_Left);
        w->CmbServer->appendEntry(QStringLiteral("DBHOST"));
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("db"));
        QCOMPARE(w->CmbServer->lineEdit()->cursorPosition(), 1);
        QCOMPARE(w->CmbServer->selectedIndex(), -1);

        QTest::keyClick(w->CmbServer, Qt::Key_End);
        QTest::keyClicks(w->CmbServer, "h");
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("DBHOST"));
        w->CmbServer->appendEntry(QStringLiteral("DBHOST2"));
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("DBHOST"));
        QCOMPARE(w->CmbServer->lineEdit()->selectedText(), QStringLiteral("OST"));
        QCOMPARE(w->CmbServer->lineEdit()->cursorPosition(), 3);
    }

    // Pick A, type B, then pick A again from the list: a change, so CmbServerClick runs.
    void pickingTheSameEntryAfterEditing() {
        auto w = makeWindow();
        for (const char* name : {"ALPHA", "BETAHOST"})
            w->CmbServer->appendEntry(QString::fromLatin1(name));
        w->CmbServer->setFocus();
        QTest::keyClick(w->CmbServer, Qt::Key_Down);
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("ALPHA"));
        QTest::keyClick(w->CmbServer, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w->CmbServer, "127.0.0.1,1");
        w->EdtPwd->setText(QStringLiteral("pw"));
        w->CmbDb->addItems({"master"});
        QSignalSpy click(w->CmbServer, &window::ServerComboBox::selectionChangedByOperator);
        emit w->CmbServer->activated(0); // what picking from the open list sends
        QCOMPARE(click.size(), 1);
        QCOMPARE(w->CmbServer->currentText(), QStringLiteral("ALPHA"));
        QVERIFY(w->EdtPwd->text().isEmpty());
        QCOMPARE(w->CmbDb->count(), 0);
    }

    // What a screen reader says for each control: its label, not the group box.
    void accessibleNames_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("server") << "CmbServer" << QStringLiteral("服务器名");
        QTest::newRow("user") << "EdtUid" << QStringLiteral("用户名");
        QTest::newRow("password") << "EdtPwd" << QStringLiteral("密码");
        QTest::newRow("database") << "CmbDb" << QStringLiteral("数据库名");
        QTest::newRow("sql auth") << "rdo0" << QStringLiteral("SQL SERVER身份验证");
        QTest::newRow("windows auth") << "rdo1" << QStringLiteral("Windows 身份验证");
        QTest::newRow("repair") << "BtnOk" << QStringLiteral("修复(O)");
        QTest::newRow("exit") << "BtnExit" << QStringLiteral("退出(E)");
    }
    void accessibleNames() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        auto w = makeWindow();
        w->CmbServer->appendEntry(QStringLiteral("ALPHA"));
        w->CmbServer->selectEntry(0);
        auto* widget = w->findChild<QWidget*>(control);
        QVERIFY(widget);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
    }

    // Names from outside as shown: each distinct from the others and from what it mimics.
    void hostileNamesShownDistinctly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Sales") << QStringLiteral("Sales");
        QTest::newRow("Chinese") << QStringLiteral("销售数据") << QStringLiteral("销售数据");
        QTest::newRow("Chinese and Latin")
            << QStringLiteral("销售Data") << QStringLiteral("销售Data");
        QTest::newRow("Cyrillic only") << QStringLiteral("Продажи") << QStringLiteral("Продажи");
        QTest::newRow("Cyrillic S")
            << QStringLiteral("\u0405ales") << QStringLiteral("\\u{0405}ales");
        QTest::newRow("zero-width space")
            << QStringLiteral("Sa\u200Bles") << QStringLiteral("Sa\\u{200B}les");
        QTest::newRow("right-to-left override")
            << QStringLiteral("\u202Elive") << QStringLiteral("\\u{202E}live");
        QTest::newRow("backslash beside an escape")
            << QStringLiteral("a\\\u200B") << QStringLiteral("a\\\\\\u{200B}");
        QTest::newRow("HTML") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
        QTest::newRow("placeholders") << QStringLiteral("x%2y%1") << QStringLiteral("x%2y%1");
        // Discovered instances: the separator is doubled once anything in the name is escaped.
        QTest::newRow("instance") << QStringLiteral("HOSTA\\SALES")
                                  << QStringLiteral("HOSTA\\SALES");
        QTest::newRow("instance with a Cyrillic S")
            << QStringLiteral("HOSTA\\\u0405ALES") << QStringLiteral("HOSTA\\\\\\u{0405}ALES");
        QTest::newRow("instance with a right-to-left override")
            << QStringLiteral("HOSTA\\\u202ESELAS") << QStringLiteral("HOSTA\\\\\\u{202E}SELAS");
        QTest::newRow("host with a zero-width joiner")
            << QStringLiteral("HOST\u200DA") << QStringLiteral("HOST\\u{200D}A");
        QTest::newRow("instance in HTML")
            << QStringLiteral("HOSTA\\<i>S</i>") << QStringLiteral("HOSTA\\<i>S</i>");
    }
    // The same in the server list, as discovery adds it: the entry shows the visible form.
    void hostileNamesShownDistinctly() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(window::visibleName(name), shown);
        auto w = makeWindow();
        emit w->discovery()->serverFound(name);
        QCOMPARE(w->CmbServer->count(), 1);
        QCOMPARE(w->CmbServer->itemText(0), shown);
        QCOMPARE(w->CmbServer->currentText(), shown);
    }

    // A start-up check's details: a name holding placeholders is shown as it is, never read
    // as one.
    void stateCheckDetailsTakeNamesLiterally() {
        operations::StateCheckResult r;
        r.query = QStringLiteral("SELECT DATABASEPROPERTYEX(N'x%1', 'UserAccess')");
        r.statement = QStringLiteral("ALTER DATABASE [x%1] SET MULTI_USER");
        r.tries = 3;
        QCOMPARE(window::details::stateCheck(r),
                 QStringLiteral("已发送: SELECT DATABASEPROPERTYEX(N'x%1', 'UserAccess')\n"
                                "已发送: ALTER DATABASE [x%1] SET MULTI_USER (3 次)"));
    }

    void downloadLinks() {
        auto w = makeWindow();
        QTest::mouseClick(w->Label8, Qt::LeftButton);
        QTest::mouseClick(w->Label10, Qt::LeftButton);
        QCOMPARE(opener.opened.size(), 2);
        QCOMPARE(opener.opened.first(), QUrl(QStringLiteral("http://www.velkaro.example")));
        QVERIFY(boxes.shown.isEmpty());
    }

    void createFailsWithoutOdbc() {
        odbc.reset();
        auto w = makeWindow();
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first().kind, QStringLiteral("error"));
        QVERIFY(w->isVisible());
        QVERIFY(!w->connection());
        // Later operations treat the missing connection as not connected.
        QTest::mouseClick(w->BtnOk, Qt::LeftButton);
        QCOMPARE(boxes.shown.last().text, QStringLiteral("数据库连接失败!"));
    }

    void exceptionLeavingAnEventHandler() {
        // Any event handler: the application object shows the error and goes on.
        struct Throwing : QObject {
            bool event(QEvent*) override { throw std::runtime_error("broken handler"); }
        } target;
        QEvent event(QEvent::User);
        QCOMPARE(QCoreApplication::sendEvent(&target, &event), false);
        QCOMPARE(boxes.texts(), QStringList{"error:broken handler."});
    }
};

int main(int argc, char** argv) {
    VelkaroApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
