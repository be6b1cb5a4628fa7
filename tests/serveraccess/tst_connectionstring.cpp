// Translation of the program's OLE DB connection strings into ODBC strings, and the
// two strings the program builds.
#include "serveraccess/ConnectRefused.h"
#include "serveraccess/ConnectionSetup.h"
#include "serveraccess/DbError.h"
#include "serveraccess/OdbcConnectionString.h"

#include <QtTest>

using namespace serveraccess;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(serveraccess::DriverFlavor)

namespace {
const OdbcDriver freeTds{QStringLiteral("FreeTDS"), DriverFlavor::FreeTds};
const OdbcDriver microsoft{QStringLiteral("ODBC Driver 18 for SQL Server"),
                           DriverFlavor::Microsoft};
} // namespace

class TestConnectionString : public QObject {
    Q_OBJECT

  private slots:
    void parsesByOleDbRules_data();
    void parsesByOleDbRules();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void translates_data();
    void translates();
    void refusesWhatCannotBeCarried_data();
    void refusesWhatCannotBeCarried();
    void credentialsGoApart_data();
    void credentialsGoApart();
    void builtStringsRoundTrip_data();
    void builtStringsRoundTrip();
    void buildsExactStrings();
    void choosesDriver();
};

void TestConnectionString::parsesByOleDbRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("value");
    QTest::newRow("keyword case and blanks") << " PWD = x y ;"
                                             << "pwd"
                                             << "x y";
    QTest::newRow("double quotes keep blanks and ;") << R"(pwd=" a;b ")"
                                                     << "pwd"
                                                     << " a;b ";
    QTest::newRow("doubled double quote") << R"(pwd="a""b")"
                                          << "pwd"
                                          << R"(a"b)";
    QTest::newRow("single quotes, inner double") << R"(pwd='a"b''c')"
                                                 << "pwd"
                                                 << R"(a"b'c)";
    QTest::newRow("blanks after closing quote") << R"(pwd="x"  ; uid=sa)"
                                                << "pwd"
                                                << "x";
    QTest::newRow("== in keyword") << "a==b=1"
                                   << "a=b"
                                   << "1";
    QTest::newRow("= inside value") << "pwd=a=b"
                                    << "pwd"
                                    << "a=b";
    QTest::newRow("last occurrence wins") << "pwd=1;PWD=2"
                                          << "pwd"
                                          << "2";
    QTest::newRow("first provider wins") << "provider=sqloledb;Provider=msdasql"
                                         << "provider"
                                         << "sqloledb";
    QTest::newRow("empty value") << "pwd=;uid=sa"
                                 << "pwd"
                                 << "";
}

void TestConnectionString::parsesByOleDbRules() {
    QFETCH(QString, text);
    QFETCH(QString, keyword);
    QFETCH(QString, value);
    const auto parsed = parseOleDbConnectionString(text);
    QVERIFY(parsed.count(keyword));
    QCOMPARE(parsed.at(keyword), value);
}

void TestConnectionString::rejectsMalformed_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("no =") << "provider=sqloledb;junk;pwd=x";
    QTest::newRow("unclosed quote") << R"(pwd="abc;uid=sa)";
    QTest::newRow("text after quote") << R"(pwd="a"b;uid=sa)";
    QTest::newRow("empty keyword") << "=x";
}

void TestConnectionString::rejectsMalformed() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(DbError, parseOleDbConnectionString(text));
}

void TestConnectionString::translates_data() {
    QTest::addColumn<QString>("oleDb");
    QTest::addColumn<DriverFlavor>("flavor");
    QTest::addColumn<QString>("odbc");
    const auto T = DriverFlavor::FreeTds;
    const auto M = DriverFlavor::Microsoft;
    QTest::newRow("sql auth, FreeTDS")
        << "provider=sqloledb;Server=db1;DataBase=master;Uid=sa;Pwd=pw" << T
        << "Driver={FreeTDS};Server=db1;Port=1433;Database=master;Language=us_english;TDS_Version="
           "7.4;UID=sa;PWD="
           "pw;";
    QTest::newRow("windows auth, FreeTDS")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
           "Initial Catalog=master;Data Source=db1"
        << T
        << "Driver={FreeTDS};Server=db1;Port=1433;Database=master;Language=us_english;TDS_Version="
           "7.4;Trusted_"
           "Connection=Yes;";
    QTest::newRow("windows auth drops user and password")
        << "provider=SQLOLEDB;Integrated Security=sspi;User ID=sa;Password=pw;Address=db1" << M
        << "Driver={ODBC Driver 18 for SQL "
           "Server};Server=db1;Language=us_english;Encrypt=no;TrustServerCertificate=yes;"
           "Trusted_Connection=Yes;";
    QTest::newRow("host,port on FreeTDS")
        << "provider=sqloledb;Server=127.0.0.1,14330" << T
        << "Driver={FreeTDS};Server=127.0.0.1;Port=14330;Language=us_english;TDS_Version=7.4;";
    QTest::newRow("host\\instance on FreeTDS")
        << R"(provider=sqloledb;Server=db1\SQL2008)" << T
        << R"(Driver={FreeTDS};Server=db1\SQL2008;Language=us_english;TDS_Version=7.4;)";
    QTest::newRow("host\\instance,port on FreeTDS")
        << R"(provider=sqloledb;Server=db1\SQL2008, 1500)" << T
        << "Driver={FreeTDS};Server=db1;Port=1500;Language=us_english;TDS_Version=7.4;";
    QTest::newRow("host\\instance,port on Microsoft")
        << R"(provider=sqloledb;Server=db1\SQL2008,1500)" << M
        << R"(Driver={ODBC Driver 18 for SQL Server};Server=db1\SQL2008,1500;Language=us_english;Encrypt=no;TrustServerCertificate=yes;)";
    QTest::newRow("blank before the name")
        << "provider=sqloledb;Server=\" 127.0.0.1,1433\"" << T
        << "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Language=us_english;TDS_Version=7.4;";
    QTest::newRow("blanks around the comma")
        << "provider=sqloledb;Server=127.0.0.1 , 1433" << T
        << "Driver={FreeTDS};Server=127.0.0.1;Port=1433;Language=us_english;TDS_Version=7.4;";
    QTest::newRow("blanks around the backslash")
        << R"(provider=sqloledb;Server=" db1 \ SQL2008 ")" << T
        << R"(Driver={FreeTDS};Server=db1\SQL2008;Language=us_english;TDS_Version=7.4;)";
    QTest::newRow("blanks on Microsoft")
        << R"(provider=sqloledb;Server=" db1 \ SQL2008 , 1500")" << M
        << R"(Driver={ODBC Driver 18 for SQL Server};Server=db1\SQL2008,1500;Language=us_english;Encrypt=no;TrustServerCertificate=yes;)";
    QTest::newRow("(local) and . are this machine, port 1433")
        << R"(provider=sqloledb;Server=(local))" << T
        << "Driver={FreeTDS};Server=localhost;Port=1433;Language=us_english;TDS_Version=7.4;";
    QTest::newRow(". with an instance")
        << R"(provider=sqloledb;Server=.\SQLEXPRESS)" << T
        << R"(Driver={FreeTDS};Server=localhost\SQLEXPRESS;Language=us_english;TDS_Version=7.4;)";
    QTest::newRow("a bare host is a default instance on 1433")
        << "provider=sqloledb;Server=localhost" << T
        << "Driver={FreeTDS};Server=localhost;Port=1433;Language=us_english;TDS_Version=7.4;";
    QTest::newRow("= first") << R"(provider=sqloledb;Pwd="=abc")" << T
                             << "Driver={FreeTDS};Language=us_english;TDS_Version=7.4;PWD==abc;";
    QTest::newRow("empty server passes through")
        << "provider=sqloledb;Server=;Uid=sa" << T
        << "Driver={FreeTDS};Server=;Language=us_english;TDS_Version=7.4;UID=sa;";
    // Values that need quoting, as ConnSql's caller would write them.
    QTest::newRow("= and braces without ; on FreeTDS")
        << "provider=sqloledb;Pwd=a=}b{" << T
        << "Driver={FreeTDS};Language=us_english;TDS_Version=7.4;PWD=a=}b{;";
    QTest::newRow("braces on Microsoft: } doubled")
        << "provider=sqloledb;Pwd={a}b}" << M
        << "Driver={ODBC Driver 18 for SQL "
           "Server};Language=us_english;Encrypt=no;TrustServerCertificate=yes;"
           "PWD={{a}}b}}};";
    QTest::newRow("leading { on FreeTDS")
        << "provider=sqloledb;DataBase={x}}" << T
        << "Driver={FreeTDS};Database={{x}}};Language=us_english;TDS_Version=7.4;";
    QTest::newRow("Chinese names")
        << "provider=sqloledb;DataBase=销售;Pwd=密码" << T
        << "Driver={FreeTDS};Database=销售;Language=us_english;TDS_Version=7.4;PWD=密码;";
}

void TestConnectionString::translates() {
    QFETCH(QString, oleDb);
    QFETCH(DriverFlavor, flavor);
    QFETCH(QString, odbc);
    const OdbcConnectRequest request =
        toOdbcConnectRequest(oleDb, flavor == DriverFlavor::FreeTds ? freeTds : microsoft);
    QCOMPARE(request.connectionString, odbc);
    QVERIFY(request.dataSource.empty());
}

void TestConnectionString::refusesWhatCannotBeCarried_data() {
    QTest::addColumn<QString>("oleDb");
    QTest::addColumn<QString>("message");
    QTest::newRow("other provider") << "Provider=MSDASQL;Server=db1"
                                    << "MSDASQL";
    QTest::newRow("no provider") << "Server=db1;Uid=sa" << QStringLiteral("提供程序");
    QTest::newRow("unknown keyword") << "provider=sqloledb;Driver=/tmp/x.so"
                                     << "driver";
    QTest::newRow("integrated security other than SSPI")
        << "provider=sqloledb;Integrated Security=true"
        << "SSPI";
    QTest::newRow("port not a number")
        << "provider=sqloledb;Server=db1,14x" << QStringLiteral("端口“14x”");
    QTest::newRow("port out of range")
        << "provider=sqloledb;Server=db1, 70000 " << QStringLiteral("端口“70000”");
    QTest::newRow("port 0") << "provider=sqloledb;Server=db1,0" << QStringLiteral("端口“0”");
    QTest::newRow("comma, no port")
        << "provider=sqloledb;Server=db1," << QStringLiteral("没有端口号");
    QTest::newRow("password over 128 characters")
        << u"provider=sqloledb;Uid=sa;Pwd="_s + QString(129, u'p') << QStringLiteral("129 个字符");
    // FreeTDS ends a braced value at the first "};"...
    QTest::newRow("; with };") << "provider=sqloledb;DataBase='se;cr};et'"
                               << QStringLiteral("数据库名");
    // ...and unixODBC at the first single "}": it would read Driver= from the value.
    QTest::newRow("; with single }")
        << "provider=sqloledb;Server='x}Driver={/tmp/x.so;'" << QStringLiteral("服务器名");
    QTest::newRow("leading { with single }")
        << "provider=sqloledb;DataBase={a}b" << QStringLiteral("数据库名");
    QTest::newRow("NUL") << QStringLiteral("provider=sqloledb;DataBase=a") + QChar(0) + u'b'
                         << QStringLiteral("数据库名");
    // A password that goes apart takes the other settings into a data source.
    QTest::newRow("line break beside a password that goes apart")
        << "provider=sqloledb;DataBase='a\nb';Pwd='se;cr};et'" << QStringLiteral("数据库名");
}

void TestConnectionString::refusesWhatCannotBeCarried() {
    QFETCH(QString, oleDb);
    QFETCH(QString, message);
    try {
        toOdbcConnectRequest(oleDb, freeTds);
        QFAIL("no error");
    } catch (const ConnectRefused& e) {
        QVERIFY2(e.text().contains(message, Qt::CaseInsensitive), qPrintable(e.text()));
        QVERIFY2(!e.text().contains(u"se;cr") && !e.text().contains(u"x.so"),
                 "the error repeats the value");
    }
}

void TestConnectionString::credentialsGoApart_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // unixODBC's trace masks a password in a connection string only up to ";" or "]", so
    // such a password goes apart whatever the driver.
    QTest::addColumn<bool>("apartOnMicrosoft");
    QTest::newRow("; with };") << "sa"
                               << "a};b" << true;
    QTest::newRow("leading { and a single }") << "sa"
                                              << "{x}" << false;
    QTest::newRow("; with a single }") << "sa"
                                       << "x}Driver={/tmp/x.so;" << true;
    QTest::newRow("NUL") << "sa" << QStringLiteral("a") + QChar(0) + u'b' << false;
    QTest::newRow("128 characters, ; and }") << "sa" << QString(126, u'p') + u"};"_s << true;
    QTest::newRow("user name") << "{a}b"
                               << "pw" << false;
    QTest::newRow("; ' \" blanks") << "sa"
                                   << R"( a;'b"c )" << true;
    QTest::newRow("; with doubled }") << "sa"
                                      << "a;}}b" << true;
    QTest::newRow("]") << "sa"
                       << "a]b" << true;
}

// What FreeTDS cannot read from a connection string goes to SQLConnect as an argument of
// its own; the data source beside it holds every other setting and no credential.
void TestConnectionString::credentialsGoApart() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    const QString oleDb =
        sqlAuthConnectionString(u" 127.0.0.1 , 1433"_s, u"master"_s, user, password);
    const OdbcConnectRequest request = toOdbcConnectRequest(oleDb, freeTds);
    QVERIFY(request.connectionString.isEmpty());
    QCOMPARE(request.user, user);
    QCOMPARE(request.password, password);
    using Entries = std::vector<std::pair<QString, QString>>;
    QCOMPARE(request.dataSource, (Entries{{u"Driver"_s, u"FreeTDS"_s},
                                          {u"Server"_s, u"127.0.0.1"_s},
                                          {u"Port"_s, u"1433"_s},
                                          {u"Database"_s, u"master"_s},
                                          {u"Language"_s, u"us_english"_s},
                                          {u"TDS_Version"_s, u"7.4"_s}}));
    // Microsoft's drivers read any value from the string, "}" doubled; only what the trace
    // would show goes apart.
    QFETCH(bool, apartOnMicrosoft);
    const OdbcConnectRequest onMicrosoft = toOdbcConnectRequest(oleDb, microsoft);
    if (!apartOnMicrosoft) {
        QVERIFY(onMicrosoft.dataSource.empty());
        return;
    }
    QVERIFY(onMicrosoft.connectionString.isEmpty());
    QCOMPARE(onMicrosoft.password, password);
    QCOMPARE(onMicrosoft.dataSource, (Entries{{u"Driver"_s, u"ODBC Driver 18 for SQL Server"_s},
                                              {u"Server"_s, u"127.0.0.1,1433"_s},
                                              {u"Database"_s, u"master"_s},
                                              {u"Language"_s, u"us_english"_s},
                                              {u"Encrypt"_s, u"no"_s},
                                              {u"TrustServerCertificate"_s, u"yes"_s}}));
}

void TestConnectionString::builtStringsRoundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "sa";
    QTest::newRow("semicolon") << "a;b";
    QTest::newRow("quotes") << R"(it's "x")";
    QTest::newRow("blanks") << "  x ";
    QTest::newRow("attribute-like") << R"(x";Server="evil)";
    QTest::newRow("braces and =") << "{a}=b";
    QTest::newRow("= first") << "=abc";
    QTest::newRow("empty") << "";
}

// Whatever the operator types arrives as the one value it was, in every field.
void TestConnectionString::builtStringsRoundTrip() {
    QFETCH(QString, value);
    const auto sql =
        parseOleDbConnectionString(sqlAuthConnectionString(value, value, value, value));
    QCOMPARE(sql.size(), size_t(5));
    for (const char* k : {"server", "database", "uid", "pwd"})
        QCOMPARE(sql.at(QString::fromLatin1(k)), value);
    const auto windows = parseOleDbConnectionString(windowsAuthConnectionString(value, value));
    QCOMPARE(windows.size(), size_t(5));
    QCOMPARE(windows.at(u"initial catalog"_qs), value);
    QCOMPARE(windows.at(u"data source"_qs), value);
}

void TestConnectionString::buildsExactStrings() {
    QCOMPARE(quoteOleDbValue(u"abc"_qs), u"abc"_qs);
    QCOMPARE(quoteOleDbValue(u"a{b}=c"_qs), u"a{b}=c"_qs);
    QCOMPARE(quoteOleDbValue(u"=abc"_qs), u"\"=abc\""_qs);
    QCOMPARE(quoteOleDbValue(u" a"_qs), u"\" a\""_qs);
    QCOMPARE(quoteOleDbValue(u"a'b"_qs), u"\"a'b\""_qs);
    QCOMPARE(quoteOleDbValue(u"a\"b;"_qs), u"\"a\"\"b;\""_qs);
    QCOMPARE(sqlAuthConnectionString(u"db1"_qs, u"master"_qs, u"sa"_qs, u"p;w"_qs),
             u"provider=sqloledb;Server=db1;DataBase=master;Uid=sa;Pwd=\"p;w\""_qs);
    QCOMPARE(windowsAuthConnectionString(u"master"_qs, u"db1\\SQL2008"_qs),
             u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
             "Initial Catalog=master;Data Source=db1\\SQL2008"_qs);
}

void TestConnectionString::choosesDriver() {
    QCOMPARE(chooseDriver({u"FreeTDS"_qs}).name, u"FreeTDS"_qs);
    QCOMPARE(chooseDriver({}).flavor, DriverFlavor::FreeTds);
    const OdbcDriver best = chooseDriver({u"FreeTDS"_qs, u"ODBC Driver 17 for SQL Server"_qs,
                                          u"ODBC Driver 18 for SQL Server"_qs, u"PostgreSQL"_qs});
    QCOMPARE(best.name, u"ODBC Driver 18 for SQL Server"_qs);
    QCOMPARE(best.flavor, DriverFlavor::Microsoft);
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
