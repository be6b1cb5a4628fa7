// Byte-level checks of the stand-in's pure parsers and encoders.

#include "standin/base/CodePage.h"
#include "standin/base/ProductVersion.h"
#include "standin/protocol/SsrpReply.h"
#include "standin/protocol/TdsParse.h"
#include "standin/protocol/TokenWriter.h"
#include "standin/sql/SqlParser.h"
#include "standin/state/Scenario.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>

using namespace standin;

namespace {

std::vector<uint8_t> bytes(const QByteArray& b) {
    return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<uint8_t> hex(const char* text) {
    return bytes(QByteArray::fromHex(text));
}

// What Debian's FreeTDS 1.3 sends as PRELOGIN (captured with TDSDUMP).
const char* kFreeTdsPrelogin =
    "1201003a00000000 00001a0006 0100200001 020021000c 03002d0004 0400310001 ff "
    "090000000000 00 4d5353514c53657276657200 88210000 00";

// And as the sp_prepexec RPC isql sends for "select 1" (header stripped).
const char* kPrepExec = "16000000120000000200000000000000000001000000 ffff0d00 0000 "
                        "0001 2604 00 "
                        "0000 6300000000 0408d00000 ffffffff "
                        "0000 6310000000 0408d00000 10000000 730065006c0065006300740020003100";

} // namespace

class TestStandInWire : public QObject {
    Q_OBJECT
  private slots:
    void messageFraming_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("payloadSize");
        const QByteArray one = testsupport::RawTdsClient::packet(0x01, "abcd");
        QTest::newRow("whole") << one << int(ParseStatus::Ok) << 4;
        QTest::newRow("half a header") << one.left(5) << int(ParseStatus::Incomplete) << 0;
        QTest::newRow("half a body") << one.left(10) << int(ParseStatus::Incomplete) << 0;
        QTest::newRow("two packets") << testsupport::RawTdsClient::packet(0x01, "ab", 0x00) + one
                                     << int(ParseStatus::Ok) << 6;
        QTest::newRow("waits for EOM") << testsupport::RawTdsClient::packet(0x01, "ab", 0x00)
                                       << int(ParseStatus::Incomplete) << 0;
        QTest::newRow("type changes") << testsupport::RawTdsClient::packet(0x01, "ab", 0x00) +
                                             testsupport::RawTdsClient::packet(0x03, "cd")
                                      << int(ParseStatus::Malformed) << 0;
        QTest::newRow("length below header")
            << QByteArray::fromHex("0101000400000000") << int(ParseStatus::Malformed) << 0;
        QTest::newRow("oversized packet")
            << QByteArray::fromHex("01017fff00000000") << int(ParseStatus::Malformed) << 0;
        QTest::newRow("unknown type")
            << testsupport::RawTdsClient::packet(0x44, "ab") << int(ParseStatus::Malformed) << 0;
    }
    void messageFraming() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(int, payloadSize);
        const auto b = bytes(input);
        auto r = parseMessage(b, 4096, 1 << 20);
        QCOMPARE(int(r.status), status);
        if (r.status == ParseStatus::Ok) {
            QCOMPARE(int(r.value.payload.size()), payloadSize);
            QCOMPARE(r.consumed, b.size());
        }
    }

    void messageSizeIsCapped() {
        QByteArray many;
        for (int i = 0; i < 40; ++i)
            many += testsupport::RawTdsClient::packet(0x01, QByteArray(4000, 'x'), 0x00);
        const auto b = bytes(many);
        QCOMPARE(parseMessage(b, 4096, 100000).status, ParseStatus::Malformed);
    }

    void preloginFromFreeTds() {
        const auto m = parseMessage(hex(kFreeTdsPrelogin), 4096, 1 << 20);
        QCOMPARE(m.status, ParseStatus::Ok);
        auto p = parsePrelogin(m.value.payload);
        QCOMPARE(p.status, ParseStatus::Ok);
        QCOMPARE(p.value.encryption, uint8_t(0));
        QCOMPARE(p.value.instance, std::string("MSSQLServer"));
        QVERIFY(p.value.hasMars);
    }

    void preloginMalformed_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no terminator") << QByteArray::fromHex("0000050006");
        QTest::newRow("version not first") << QByteArray::fromHex("01000600 01ff00");
        QTest::newRow("data outside") << QByteArray::fromHex("000006ff00ff");
        QTest::newRow("only terminator") << QByteArray::fromHex("ff");
    }
    void preloginMalformed() {
        QFETCH(QByteArray, payload);
        QCOMPARE(parsePrelogin(bytes(payload)).status, ParseStatus::Malformed);
    }

    void login7Decoding() {
        const QByteArray packet = testsupport::RawTdsClient::login7(
            "sa", QString::fromUtf8("pä密;}"), QString::fromUtf8("销售数据"), true);
        auto l = parseLogin7(bytes(packet.mid(8)));
        QCOMPARE(l.status, ParseStatus::Ok);
        QCOMPARE(l.value.userName, std::string("sa"));
        QCOMPARE(l.value.password, std::string("pä密;}"));
        QCOMPARE(l.value.database, std::string("销售数据"));
        QVERIFY(l.value.integrated());
        QCOMPARE(l.value.tdsVersion, 0x74000004u);
        QVERIFY(l.value.sspi.empty());

        QCOMPARE(parseLogin7(bytes(packet.mid(8, 60))).status, ParseStatus::Malformed);
        QByteArray bad = packet.mid(8);
        bad[40] = char(0xF0); // user name offset far outside the record
        QCOMPARE(parseLogin7(bytes(bad)).status, ParseStatus::Malformed);
    }

    // The client's first security token, with its length in cbSSPI or, from TDS 7.2 on,
    // in cbSSPILong when cbSSPI is 0xFFFF.
    void login7SecurityToken() {
        const QByteArray token = QByteArray::fromHex("604806092a864886f712010202");
        QByteArray record =
            testsupport::RawTdsClient::login7("", "", "master", true, 0x74000004, token).mid(8);
        auto l = parseLogin7(bytes(record));
        QCOMPARE(l.status, ParseStatus::Ok);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(l.value.sspi.data()),
                            qsizetype(l.value.sspi.size())),
                 token);
        record[80] = char(0xFF);
        record[81] = char(0xFF);
        record[90] = char(token.size());
        QCOMPARE(parseLogin7(bytes(record)).value.sspi.size(), size_t(token.size()));
        record[90] = char(0x7F); // past the end of the record
        QCOMPARE(parseLogin7(bytes(record)).status, ParseStatus::Malformed);
    }

    void sqlBatchText() {
        const QByteArray packet =
            testsupport::RawTdsClient::batch(QString::fromUtf8("Use [销售数据]"));
        auto b = parseSqlBatch(bytes(packet.mid(8)), 0x74000004);
        QCOMPARE(b.status, ParseStatus::Ok);
        QCOMPARE(b.value, std::string("Use [销售数据]"));
        // Before 7.2 there is no ALL_HEADERS: the whole payload is text.
        QCOMPARE(parseSqlBatch(hex("41004200"), 0x71000001).value, std::string("AB"));
        QCOMPARE(parseSqlBatch(hex("410042"), 0x71000001).status, ParseStatus::Malformed);
        QCOMPARE(parseSqlBatch(hex("ff000000410042"), 0x72090002).status, ParseStatus::Malformed);
    }

    void rpcFromFreeTds() {
        auto r = parseRpc(hex(kPrepExec), 0x74000004);
        QCOMPARE(r.status, ParseStatus::Ok);
        QCOMPARE(r.value.procId, uint16_t(13));
        QCOMPARE(r.value.parameters.size(), size_t(3));
        QVERIFY(r.value.parameters[0].output);
        QCOMPARE(r.value.parameters[1].kind, RpcParameter::Null);
        QCOMPARE(r.value.parameters[2].text, std::string("select 1"));
        auto truncated = hex(kPrepExec);
        truncated.resize(truncated.size() - 3);
        QCOMPARE(parseRpc(truncated, 0x74000004).status, ParseStatus::Malformed);
    }

    void packetsSplitAtTheNegotiatedSize() {
        const std::string payload(1000, 'x');
        const std::string out = packetize(payload, 0x04, 51, 512);
        QCOMPARE(out.size(), size_t(1000 + 2 * 8));
        QCOMPARE(uint8_t(out[1]), uint8_t(0x00));
        QCOMPARE((uint8_t(out[2]) << 8) | uint8_t(out[3]), 512);
        QCOMPARE(uint8_t(out[512 + 1]), uint8_t(0x01));
        QCOMPARE((uint8_t(out[4]) << 8) | uint8_t(out[5]), 51);
    }

    void ssrpReplies_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("broadcast") << QByteArray("\x02", 1) << true;
        QTest::newRow("unicast list") << QByteArray("\x03", 1) << true;
        QTest::newRow("instance") << QByteArray("\x04mssqlserver\x00", 13) << true;
        QTest::newRow("instance without NUL") << QByteArray("\x04MSSQLSERVER", 12) << true;
        QTest::newRow("other instance") << QByteArray("\x04SQLEXPRESS\x00", 12) << false;
        QTest::newRow("bytes after NUL") << QByteArray("\x04MSSQLSERVER\x00x", 14) << false;
        QTest::newRow("list with tail") << QByteArray("\x03x", 2) << false;
        QTest::newRow("DAC") << QByteArray("\x0f\x01MSSQLSERVER\x00", 14) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("name too long") << QByteArray("\x04") + QByteArray(40, 'A') << false;
    }
    void ssrpReplies() {
        QFETCH(QByteArray, request);
        QFETCH(bool, answered);
        const BrowserInfo info{"DEMOHOST", "MSSQLSERVER", "10.50.6000.34", 14330};
        auto reply = ssrpReply(bytes(request), info);
        QCOMPARE(reply.has_value(), answered);
        if (answered) {
            const std::string text = "ServerName;DEMOHOST;InstanceName;MSSQLSERVER;IsClustered;No;"
                                     "Version;10.50.6000.34;tcp;14330;;";
            QCOMPARE(reply->substr(3), text);
            QCOMPARE(uint8_t((*reply)[0]), uint8_t(0x05));
            QCOMPARE(uint8_t((*reply)[1]) | (uint8_t((*reply)[2]) << 8), int(text.size()));
        }
    }

    // What each product version puts on the wire: LOGINACK's TDS and program versions (as
    // sent, most significant byte first) and PRELOGIN's VERSION (its own version, sub-build 0).
    void productVersions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shownAs");
        QTest::addColumn<QByteArray>("loginAck");
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QByteArray>("prelogin");
        QTest::addColumn<QString>("firstLine");
        struct Row {
            const char* version;
            const char* shownAs;
            const char* loginAck;
            const char* program;
            const char* firstLine;
        };
        const Row rows[] = {
            {"8.00.194", "8.00.194", "07010000", "080000c2",
             "Microsoft SQL Server  2000 - 8.00.194 (Intel X86) "},
            {"8.00", "8.00.2039", "71000001", "080007f7",
             "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86) "},
            {"9.00.5000.00", "9.00.5000.00", "72090002", "09001388",
             "Microsoft SQL Server 2005 - 9.00.5000.00 (Intel X86) "},
            {"10.0.1600.22", "10.0.1600.22", "730a0003", "0a000640",
             "Microsoft SQL Server 2008 (RTM) - 10.0.1600.22 (Intel X86) "},
            {"10.50.6000.34", "10.50.6000.34", "730b0003", "0a321770",
             "Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64) "},
            {"11.0.2100.60", "11.0.2100.60", "74000004", "0b000834",
             "Microsoft SQL Server 2012 - 11.0.2100.60 (X64) "},
            {"12.0", "12.0.2000.8", "74000004", "0c0007d0",
             "Microsoft SQL Server 2014 - 12.0.2000.8 (X64) "},
            {"13.0.2161.3", "13.0.2161.3", "74000004", "0d000871",
             "Microsoft SQL Server 2016 (RTM-CU2) (KB3182270) - 13.0.2161.3 (X64) "},
            {"14.0.1000.169", "14.0.1000.169", "74000004", "0e0003e8",
             "Microsoft SQL Server 2017 (RTM) - 14.0.1000.169 (X64) "},
            {"15.0.2000.5", "15.0.2000.5", "74000004", "0f0007d0",
             "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) "},
            {"16.0.1000.6", "16.0.1000.6", "74000004", "100003e8",
             "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) "},
        };
        for (const Row& r : rows)
            QTest::newRow(r.version)
                << r.version << r.shownAs << QByteArray::fromHex(r.loginAck)
                << QByteArray::fromHex(r.program)
                << QByteArray::fromHex(r.program) + QByteArray(2, '\0') << r.firstLine;
    }
    void productVersions() {
        QFETCH(QString, version);
        QFETCH(QString, shownAs);
        QFETCH(QByteArray, loginAck);
        QFETCH(QByteArray, program);
        QFETCH(QByteArray, prelogin);
        QFETCH(QString, firstLine);
        std::string why;
        const auto v = ProductVersion::parse(version.toStdString(), why);
        QVERIFY2(v, why.c_str());
        QCOMPARE(QString::fromStdString(v->text()), shownAs);
        const uint32_t ack = v->loginAckTdsVersion(v->tdsVersion());
        QCOMPARE(QByteArray::fromStdString(
                     std::string{char(ack >> 24), char(ack >> 16), char(ack >> 8), char(ack)}),
                 loginAck);
        const auto p = v->programVersion();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(p.data()), 4), program);
        const auto pre = v->preloginVersion();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(pre.data()), 6), prelogin);
        QCOMPARE(QString::fromStdString(v->versionText()).section('\n', 0, 0), firstLine);
    }

    void unknownVersionsAreRefused_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("7.0") << "7.00.1063";
        QTest::newRow("10.25") << "10.25.1";
        QTest::newRow("17.0") << "17.0.1000.1";
        QTest::newRow("major only") << "16";
        QTest::newRow("five numbers") << "16.0.1.2.3";
        QTest::newRow("words") << "ten";
    }
    void unknownVersionsAreRefused() {
        QFETCH(QString, version);
        std::string why;
        QVERIFY(!ProductVersion::parse(version.toStdString(), why));
        QVERIFY(!why.empty());
    }

    void codePageNarrowing_data() {
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("narrowed");
        QTest::newRow("ascii") << "CP1252"
                               << "O'Brien]Data"
                               << "O'Brien]Data";
        QTest::newRow("1252 has these")
            << "CP1252" << QString::fromUtf8("café € Œ") << QString::fromUtf8("café € Œ");
        QTest::newRow("1252 lacks Chinese") << "CP1252" << QString::fromUtf8("销售数据") << "????";
        QTest::newRow("1252 lacks katakana") << "CP1252" << QString::fromUtf8("アヒル") << "???";
        QTest::newRow("936 has Chinese")
            << "CP936" << QString::fromUtf8("销售数据") << QString::fromUtf8("销售数据");
        QTest::newRow("936 lacks Arabic") << "CP936" << QString::fromUtf8("a\u0639b") << "a?b";
        QTest::newRow("beyond the BMP: one ? per UTF-16 unit")
            << "CP936" << QString::fromUtf8("x\U0001F600y") << "x??y";
    }
    void codePageNarrowing() {
        QFETCH(QString, codePage);
        QFETCH(QString, input);
        QFETCH(QString, narrowed);
        const CodePage cp(codePage.toStdString());
        QCOMPARE(QString::fromStdString(cp.narrow(input.toStdString())), narrowed);
        QCOMPARE(QString::fromStdString(cp.decode(cp.encode(input.toStdString()))), narrowed);
    }

    void stringLiteralsWithoutNPassThroughTheCodePage() {
        const CodePage cp("CP1252");
        const ParsedBatch b = parseBatch(
            "DBCC CHECKDB('\xE9\x94\x80') PRINT N'\xE9\x94\x80' USE [\xE9\x94\x80]", &cp);
        QVERIFY(b.errors.empty());
        QCOMPARE(std::get<DbccStatement>(b.statements[0].body).target->text, std::string("?"));
        QCOMPARE(std::get<PrintStatement>(b.statements[1].body).value.text,
                 std::string("\xE9\x94\x80"));
        QCOMPARE(std::get<UseStatement>(b.statements[2].body).database,
                 std::string("\xE9\x94\x80"));
    }

    void scenarioAsWrittenInTheIssue() {
        const Scenario s = parseScenario(R"({
          "server": {"host": "DEMOHOST", "instance": "MSSQLSERVER", "version": "10.50.6000.34"},
          "logins": [{"name": "sa", "password": "example-only"}],
          "databases": [
            {"name": "Sales", "dbid": 5, "tables": ["Orders", "Customers"]},
            {"name": "Ledger", "dbid": 6, "tables": [{"name": "Entries", "damage": "repairable"}]},
            {"name": "Archive", "dbid": 7, "damage": "unrepairable"},
            {"name": "Busy", "dbid": 8, "users": 1}
          ],
          "faults": [
            {"match": "DBCC CHECKDB", "delay_ms": 2000},
            {"match": "sp_msforeachtable", "action": "drop"},
            {"match": "USE MASTER", "error": {"number": 50000, "severity": 16, "text": "injected"}}
          ]})");
        QCOMPARE(s.databases.size(), size_t(8)); // master, tempdb, model, msdb added
        QCOMPARE(s.databases[0].name, std::string("master"));
        QCOMPARE(s.databases[5].tables[0].damage, Damage::Repairable);
        QCOMPARE(s.databases[6].damage, Damage::Unrepairable);
        QCOMPARE(s.databases[7].users.size(), size_t(1));
        QVERIFY(s.faults[1].drop);
        QCOMPARE(s.faults[2].errorNumber, 50000);
    }

    void scenarioErrors_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not json") << "{"
                                  << "JSON";
        QTest::newRow("dbid twice")
            << R"({"databases":[{"name":"a","dbid":5},{"name":"b","dbid":5}]})"
            << "dbid 5";
        QTest::newRow("name twice") << R"({"databases":[{"name":"a"},{"name":"A"}]})"
                                    << "twice";
        QTest::newRow("damage") << R"({"databases":[{"name":"a","damage":"some"}]})"
                                << "damage";
        QTest::newRow("dbid range") << R"({"databases":[{"name":"a","dbid":40000}]})"
                                    << "dbid";
        QTest::newRow("version") << R"({"server":{"version":"ten"}})"
                                 << "version";
        QTest::newRow("fault without effect") << R"({"faults":[{"match":"x"}]})"
                                              << "faults[0]";
        QTest::newRow("fault action") << R"({"faults":[{"match":"x","action":"explode"}]})"
                                      << "action";
        QTest::newRow("login password type") << R"({"logins":[{"name":"sa","password":5}]})"
                                             << "password";
        QTest::newRow("collation") << R"({"server":{"collation":"Klingon"}})"
                                   << "collation";
        QTest::newRow("kerberos without keytab") << R"({"kerberos":{"windows_logins":[]}})"
                                                 << "keytab";
        QTest::newRow("windows login without domain")
            << R"({"kerberos":{"keytab":"k","windows_logins":["alice"]}})"
            << "windows_logins[0]";
        QTest::newRow("encryption") << R"({"server":{"encryption":"sometimes"}})"
                                    << "encryption";
        QTest::newRow("user's login time")
            << R"({"databases":[{"name":"a","users":[{"login_time":"yesterday"}]}]})"
            << "login_time";
        QTest::newRow("spid twice")
            << R"({"databases":[{"name":"a","users":[{"spid":60}]},{"name":"b","users":[{"spid":60}]}]})"
            << "spid 60";
        QTest::newRow("check_ms") << R"({"databases":[{"name":"a","check_ms":-1}]})"
                                  << "check_ms";
    }
    void scenarioErrors() {
        QFETCH(QString, json);
        QFETCH(QString, mentions);
        try {
            parseScenario(json.toStdString());
            QFAIL("accepted");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString(e.what()).contains(mentions), e.what());
        }
    }

    void syntaxErrors_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("near");
        QTest::newRow("stray token") << "select 1 1" << int(SyntaxError::NearToken) << "1";
        QTest::newRow("keyword") << "select name from from sysdatabases"
                                 << int(SyntaxError::NearKeyword) << "from";
        QTest::newRow("unclosed string")
            << "select 'abc" << int(SyntaxError::UnclosedQuote) << "abc";
        QTest::newRow("unclosed comment")
            << "select 1 /* x" << int(SyntaxError::MissingEndComment) << "";
        QTest::newRow("use without name") << "USE" << int(SyntaxError::NearKeyword) << "USE";
        QTest::newRow("bare proc later")
            << "select 1 sp_who x" << int(SyntaxError::NearToken) << "x";
    }
    void syntaxErrors() {
        QFETCH(QString, sql);
        QFETCH(int, kind);
        QFETCH(QString, near);
        const ParsedBatch b = parseBatch(sql.toStdString());
        QVERIFY(!b.errors.empty());
        QVERIFY(b.statements.empty());
        QCOMPARE(int(b.errors[0].kind), kind);
        QCOMPARE(QString::fromStdString(b.errors[0].text), near);
    }

    void quotedNamesAndBatches() {
        const ParsedBatch b = parseBatch("set textsize 64512 select @@version\nUse [O'Brien]]Data];"
                                         "exec sp_dboption N'O''Brien]Data', 'single user', true");
        QVERIFY(b.errors.empty());
        QCOMPARE(b.statements.size(), size_t(4));
        QCOMPARE(std::get<UseStatement>(b.statements[2].body).database,
                 std::string("O'Brien]Data"));
        QCOMPARE(b.statements[2].line, 2);
        const auto& e = std::get<ExecStatement>(b.statements[3].body);
        QCOMPARE(e.arguments[0].value.text, std::string("O'Brien]Data"));
        QCOMPARE(e.arguments[2].value.text, std::string("true"));
    }
};

QTEST_GUILESS_MAIN(TestStandInWire)
#include "tst_standinwire.moc"
