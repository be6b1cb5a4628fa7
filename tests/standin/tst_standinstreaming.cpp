// Replies leave as they are produced: a long statement's messages reach the client packet by
// packet while it still runs, framed as one message; an attention in the middle ends that
// message and is acknowledged in a message of its own. Also a LOGIN7 with no PRELOGIN first,
// as TDS 7.0 clients send it, and what such a login is told of the character set.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>
#include <nlohmann/json.hpp>

namespace {

const char* const kPassword = "Streaming-pw1";

// Tables T001..Tnnn, each checked in checkMs; the last one takes lastMs.
std::string scenario(int tables, int checkMs, int lastMs, const char* encryption = "login_only",
                     const char* version = "16.0") {
    nlohmann::json t = nlohmann::json::array();
    for (int i = 1; i <= tables; ++i)
        t.push_back({{"name", QStringLiteral("T%1").arg(i, 3, 10, QChar('0')).toStdString()},
                     {"check_ms", i == tables ? lastMs : checkMs}});
    nlohmann::json j = {
        {"server", {{"host", "TESTHOST"}, {"version", version}, {"encryption", encryption}}},
        {"logins", {{{"name", "sa"}, {"password", kPassword}}}},
        {"databases", {{{"name", "Wide"}, {"dbid", 5}, {"tables", t}}}}};
    return j.dump();
}

const char* const kEachTable = "EXEC sp_msforeachtable 'DBCC CHECKTABLE(''?'')'";

// The reply to an attention: one DONE with DONE_ATTN, CurCmd 0xFD (TDS 7.2+ layout).
const QByteArray kAttentionAck = QByteArray::fromHex("fd2000fd000000000000000000");

struct Packet {
    quint8 status = 0;
    int length = 0;
    quint8 number = 0;
    QByteArray payload;
};

QByteArray utf16(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

Packet parsePacket(const QByteArray& p) {
    Packet out;
    if (p.size() < 8)
        return out;
    out.status = quint8(p[1]);
    out.length = (quint8(p[2]) << 8) | quint8(p[3]);
    out.number = quint8(p[6]);
    out.payload = p.mid(8);
    return out;
}

} // namespace

class TestStandInStreaming : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    quint16 start(const std::string& s) {
        server = std::make_unique<standin::StandIn>(s, standin::Options{});
        server->start();
        return server->tdsPort();
    }
    void login(testsupport::RawTdsClient& c) {
        QVERIFY(c.send(testsupport::RawTdsClient::prelogin()));
        QVERIFY(!c.readReply().isEmpty());
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "Wide", false)));
        QVERIFY(!c.readReply().isEmpty());
    }

  private slots:
    void cleanup() { server.reset(); }

    // The first tables' messages arrive while the last table is still being checked (it
    // takes a minute); the attention then ends the cut-short message, and its
    // acknowledgement follows as a message of its own; the connection goes on serving.
    void messagesArriveWhileTheStatementRuns() {
        testsupport::RawTdsClient c(start(scenario(40, 5, 60000)));
        login(c);
        QVERIFY(c.send(testsupport::RawTdsClient::batch(kEachTable)));
        QElapsedTimer sinceSent;
        sinceSent.start();
        const Packet first = parsePacket(c.readPacket(10000));
        QVERIFY(first.length > 0);
        QVERIFY(sinceSent.elapsed() < 30000);
        QCOMPARE(first.length, 4096);     // a full packet at the negotiated size
        QCOMPARE(first.status & 0x01, 0); // more of the same message to come
        QCOMPARE(first.number, quint8(1));
        // It opens with the first table's messages; the last table's are still to come.
        QCOMPARE(quint8(first.payload[0]), quint8(0xAB));
        QVERIFY(first.payload.contains(utf16("DBCC results for 'dbo.T001'.")));
        QVERIFY(!first.payload.contains(utf16("'dbo.T040'")));

        QVERIFY(c.send(testsupport::RawTdsClient::packet(0x06, {})));
        // The rest of the message already under way, up to its end, a DONE with DONE_ERROR
        // and the procedure's command...
        quint8 expected = first.number + 1;
        QByteArray rest;
        for (;;) {
            const Packet p = parsePacket(c.readPacket());
            QVERIFY(p.length > 0);
            QCOMPARE(p.number, expected++);
            rest += p.payload;
            if (p.status & 0x01)
                break;
            QCOMPARE(p.length, 4096);
        }
        QCOMPARE(rest.right(13).toHex(), QByteArray("fd0200e0000000000000000000"));
        // ...then the acknowledgement alone.
        QCOMPARE(c.readReply().toHex(), kAttentionAck.toHex());
        QVERIFY(sinceSent.elapsed() < 30000);
        QVERIFY(c.send(testsupport::RawTdsClient::batch("USE master")));
        QCOMPARE(testsupport::RawTdsClient::tokens(c.readReply()).last().status, quint16(0));
    }

    // A streamed reply is one message as an unstreamed one is: full packets of the
    // negotiated size numbered from 1, the end marked on the last only, and its tokens
    // every table's messages in order, closed by the procedure's DONEPROC without "more".
    void streamedReplyIsOneMessage() {
        const int tables = 40;
        testsupport::RawTdsClient c(start(scenario(tables, 10, 10)));
        login(c);
        QVERIFY(c.send(testsupport::RawTdsClient::batch(kEachTable)));
        QByteArray payload;
        for (quint8 n = 1;; ++n) {
            const Packet p = parsePacket(c.readPacket());
            QVERIFY(p.length > 0);
            QCOMPARE(p.number, n);
            payload += p.payload;
            if (p.status & 0x01)
                break;
            QCOMPARE(p.length, 4096);
        }
        const QVector<testsupport::RawToken> tokens = testsupport::RawTdsClient::tokens(payload);
        int table = 0;
        for (const testsupport::RawToken& t : tokens)
            if (t.number == 2536)
                QVERIFY2(
                    t.text.contains(QStringLiteral("'dbo.T%1'").arg(++table, 3, 10, QChar('0'))),
                    qPrintable(t.text));
        QCOMPARE(table, tables);
        // The procedure's worker runs with NOCOUNT ON: no table's statement ends in a
        // DONEINPROC of its own.
        QVERIFY(std::none_of(tokens.begin(), tokens.end(),
                             [](const testsupport::RawToken& t) { return t.type == 0xFF; }));
        QCOMPARE(tokens.last().type, quint8(0xFE));
        QCOMPARE(tokens.last().status & 0x01, 0);
    }

    // A LOGIN7 with no PRELOGIN before it is served as a server serves it, in clear; a
    // server that forces encryption closes the connection instead.
    void loginWithoutPrelogin_data() {
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<bool>("served");
        QTest::newRow("login encrypted if asked") << "login_only" << true;
        QTest::newRow("no TLS") << "not_supported" << true;
        QTest::newRow("forced encryption") << "required" << false;
    }
    void loginWithoutPrelogin() {
        QFETCH(QString, encryption);
        QFETCH(bool, served);
        testsupport::RawTdsClient c(start(scenario(1, 0, 0, encryption.toUtf8().constData())));
        QVERIFY(c.send(testsupport::RawTdsClient::login7("sa", kPassword, "Wide", false)));
        if (!served) {
            QVERIFY(c.closedByServer());
            return;
        }
        const QVector<testsupport::RawToken> ack = testsupport::RawTdsClient::tokens(c.readReply());
        QVERIFY(!ack.isEmpty());
        QCOMPARE(ack.last().type, quint8(0xFD));
        QVERIFY(std::any_of(ack.begin(), ack.end(),
                            [](const testsupport::RawToken& t) { return t.type == 0xAD; }));
        QVERIFY(c.send(testsupport::RawTdsClient::batch("USE master")));
        QCOMPARE(testsupport::RawTdsClient::tokens(c.readReply()).last().status, quint16(0));
    }

    // A TDS 7.0 client has no collations: its login reply names the character set, the
    // locale and the comparison style instead, in a real server's order; a 7.4 client gets
    // the collation and none of the three.
    void loginReplyNamesTheCharacterSet_data() {
        QTest::addColumn<QString>("collation");
        QTest::addColumn<quint32>("tdsVersion");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("7.0, SQL_Latin1_General_CP1_CI_AS")
            << "SQL_Latin1_General_CP1_CI_AS" << quint32(0x70000000)
            << QStringList{"ENVCHANGE 1 Wide",       "INFO 5701",
                           "ENVCHANGE 2 us_english", "INFO 5703",
                           "ENVCHANGE 3 iso_1",      "ENVCHANGE 5 1033",
                           "ENVCHANGE 6 196609",     "LOGINACK",
                           "ENVCHANGE 4 4096",       "DONE"};
        QTest::newRow("7.0, Chinese_PRC_CI_AS")
            << "Chinese_PRC_CI_AS" << quint32(0x70000000)
            << QStringList{"ENVCHANGE 1 Wide",       "INFO 5701",
                           "ENVCHANGE 2 us_english", "INFO 5703",
                           "ENVCHANGE 3 cp936",      "ENVCHANGE 5 2052",
                           "ENVCHANGE 6 196609",     "LOGINACK",
                           "ENVCHANGE 4 4096",       "DONE"};
        QTest::newRow("7.4") << "SQL_Latin1_General_CP1_CI_AS" << quint32(0x74000004)
                             << QStringList{"ENVCHANGE 1 Wide", "INFO 5701",
                                            "ENVCHANGE 7",      "ENVCHANGE 2 us_english",
                                            "ENVCHANGE 4 4096", "INFO 5703",
                                            "LOGINACK",         "DONE"};
    }
    void loginReplyNamesTheCharacterSet() {
        QFETCH(QString, collation);
        QFETCH(quint32, tdsVersion);
        QFETCH(QStringList, expected);
        nlohmann::json j = nlohmann::json::parse(scenario(1, 0, 0, "not_supported"));
        j["server"]["collation"] = collation.toStdString();
        testsupport::RawTdsClient c(start(j.dump()));
        QVERIFY(
            c.send(testsupport::RawTdsClient::login7("sa", kPassword, "Wide", false, tdsVersion)));
        QStringList seen;
        for (const testsupport::RawToken& t : testsupport::RawTdsClient::tokens(c.readReply())) {
            if (t.type == 0xE3)
                seen << QStringLiteral("ENVCHANGE %1 %2").arg(t.envType).arg(t.text).trimmed();
            else if (t.type == 0xAB)
                seen << QStringLiteral("INFO %1").arg(t.number);
            else if (t.type == 0xAD)
                seen << "LOGINACK";
            else if (t.type == 0xFD)
                seen << "DONE";
            else
                seen << QStringLiteral("token %1").arg(t.type, 2, 16);
        }
        QCOMPARE(seen, expected);
    }

    // FreeTDS configured for TDS 7.0 (no PRELOGIN, no collations) logs in and lists the
    // databases, on an old server and a current one.
    void freeTdsSpeakingTds70_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("2000") << "8.00.2039";
        QTest::newRow("2022") << "16.0.1000.6";
    }
    void freeTdsSpeakingTds70() {
        QFETCH(QString, version);
        const quint16 port = start(scenario(1, 0, 0, "login_only", version.toUtf8().constData()));
        testsupport::OdbcSession s;
        const testsupport::OdbcResult login = s.connect(
            testsupport::OdbcSession::connectionString(port, "sa", kPassword) + "TDS_Version=7.0;");
        QVERIFY2(login.ok, qPrintable(login.texts()));
        const testsupport::OdbcResult list =
            s.exec("SELECT name FROM master.dbo.sysdatabases ORDER BY name");
        QVERIFY2(list.ok, qPrintable(list.texts()));
        QStringList names;
        for (const QStringList& row : list.rows)
            names << row.value(0);
        QVERIFY2(names.contains("Wide") && names.contains("master"), qPrintable(names.join(',')));
    }
};

QTEST_GUILESS_MAIN(TestStandInStreaming)
#include "tst_standinstreaming.moc"
