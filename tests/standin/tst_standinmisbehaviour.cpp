// What a scenario's faults make the stand-in send, token by token, as a misbehaving or
// unusually loud server would: a DONE that says "failed" with no error, messages past the
// lengths clients assume, an unpaired surrogate, absurd DBCC summaries; and a CHECKDB of
// tens of thousands of messages that leave while it still runs.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QtTest>
#include <nlohmann/json.hpp>

using nlohmann::json;
using testsupport::RawTdsClient;
using testsupport::RawToken;

namespace {

const char* const kPassword = "Loud-pw-3";

json scenario(const json& faults, const json& tables = {"Orders", "Customers"}, int checkMs = 0) {
    return json{{"server", {{"version", "16.0"}}},
                {"logins", {{{"name", "sa"}, {"password", kPassword}}}},
                {"databases",
                 {{{"name", "Sales"}, {"dbid", 5}, {"tables", tables}, {"check_ms", checkMs}}}},
                {"faults", faults}};
}

QByteArray utf16(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

QVector<int> numbers(const QVector<RawToken>& tokens) {
    QVector<int> out;
    for (const RawToken& t : tokens)
        if (t.type == 0xAA || t.type == 0xAB)
            out << t.number;
    return out;
}

bool hasError(const QVector<RawToken>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const RawToken& t) { return t.type == 0xAA; });
}

} // namespace

class TestStandInMisbehaviour : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    std::unique_ptr<RawTdsClient> connect(const json& s) {
        server = std::make_unique<standin::StandIn>(s.dump(), standin::Options{});
        server->start();
        auto c = std::make_unique<RawTdsClient>(server->tdsPort());
        if (!c->send(RawTdsClient::prelogin()) || c->readReply().isEmpty() ||
            !c->send(RawTdsClient::login7("sa", kPassword, "master", false)) ||
            c->readReply().isEmpty())
            return nullptr;
        return c;
    }
    QVector<RawToken> run(RawTdsClient& c, const QString& sql) {
        if (!c.send(RawTdsClient::batch(sql)))
            return {};
        return RawTdsClient::tokens(c.readReply());
    }

  private slots:
    void cleanup() { server.reset(); }

    // "flag_error": the check runs and reports as usual, but its DONE carries the error bit
    // with no error message anywhere; under sp_MSforeachtable, where the tables' statements
    // have no DONEINPROC, the procedure's DONEPROC carries it, whichever table it was.
    void failedWithoutAMessage_data() {
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<quint8>("doneToken");
        QTest::newRow("checkdb") << "DBCC CHECKDB"
                                 << "DBCC CHECKDB(N'Sales', REPAIR_REBUILD)" << quint8(0xFD);
        QTest::newRow("checktable of the first table")
            << "DBCC CHECKTABLE(N'[dbo].[Orders]'"
            << "USE Sales exec sp_msforeachtable 'DBCC CHECKTABLE(N''?'',REPAIR_REBUILD)'"
            << quint8(0xFE);
    }
    void failedWithoutAMessage() {
        QFETCH(QString, match);
        QFETCH(QString, sql);
        QFETCH(quint8, doneToken);
        auto s = scenario({{{"match", match.toStdString()}, {"action", "flag_error"}}});
        s["databases"][0]["access"] = "SINGLE_USER";
        const auto c = connect(s);
        QVERIFY(c);
        const QVector<RawToken> tokens = run(*c, sql);
        QVERIFY(!hasError(tokens));
        QVERIFY(numbers(tokens).contains(2528)); // the check's own report is all there
        const RawToken& done = tokens.last();
        QCOMPARE(done.type, doneToken);
        QCOMPARE(done.status & 0x02, 0x02);
        // The next statement is not affected.
        const QVector<RawToken> next = run(*c, "USE Sales");
        QCOMPARE(next.last().status & 0x02, 0);
    }

    // Messages a fault adds after the statement's own, or in their place: any length up to
    // what a message can hold, an unpaired surrogate in the middle, any number in the
    // summaries; severity 16 fails the statement as a real error does.
    void addedMessages_data() {
        QTest::addColumn<QString>("message"); // JSON
        QTest::addColumn<bool>("instead");
        QTest::addColumn<QVector<int>>("numbers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("failed");
        const QString summary = "CHECKDB found 0 allocation errors and 99999999999999999999999 "
                                "consistency errors in database 'Sales'.";
        QTest::newRow("absurd summary in place of the report")
            << QString(R"({"number": 8989, "text": "%1"})").arg(summary) << true
            << QVector<int>{8989} << summary << false;
        QTest::newRow("negative count")
            << R"({"number": 8989, "text": "CHECKDB found 0 allocation errors and -5 consistency errors in database 'Sales'."})"
            << true << QVector<int>{8989}
            << "CHECKDB found 0 allocation errors and -5 consistency errors in database 'Sales'."
            << false;
        QTest::newRow("repair note on a foreign error")
            << R"({"number": 5000, "severity": 16, "text": "Disk trouble.\n\tThe error has been repaired."})"
            << false << QVector<int>{2536, 5000} << "Disk trouble.\n\tThe error has been repaired."
            << true;
    }
    void addedMessages() {
        QFETCH(QString, message);
        QFETCH(bool, instead);
        QFETCH(QVector<int>, numbers);
        QFETCH(QString, text);
        QFETCH(bool, failed);
        const auto c = connect(scenario({{{"match", "DBCC CHECKDB"},
                                          {"messages", {json::parse(message.toStdString())}},
                                          {"instead", instead}}}));
        QVERIFY(c);
        const QVector<RawToken> tokens = run(*c, "DBCC CHECKDB(N'Sales')");
        const QVector<int> got = ::numbers(tokens);
        if (instead) {
            QCOMPARE(got, numbers);
        } else {
            QCOMPARE(got.first(), numbers.first()); // the real report first...
            QCOMPARE(got.last(), numbers.last());   // ...the added message last
        }
        QCOMPARE(tokens[tokens.size() - 2].text, text);
        QCOMPARE(bool(tokens.last().status & 0x02), failed);
    }

    void longAndBrokenTexts() {
        const auto c = connect(scenario(
            {{{"match", "DBCC CHECKDB"},
              {"messages",
               {{{"number", 8989}, {"text", "Lang "}, {"length", 20000}},
                {{"number", 2528}, {"text", "Before after."}, {"unpaired_surrogate", true}}}}}}));
        QVERIFY(c);
        QVERIFY(c->send(RawTdsClient::batch("DBCC CHECKDB(N'Sales')")));
        const QByteArray reply = c->readReply();
        const QVector<RawToken> tokens = RawTdsClient::tokens(reply);
        const RawToken& lang = tokens[tokens.size() - 3];
        QCOMPARE(lang.number, 8989);
        QCOMPARE(lang.text.size(), 20000);
        QVERIFY(lang.text.startsWith("Lang Lang "));
        QVERIFY(lang.text.endsWith("Lang "));
        // The lone high surrogate sits in the middle, as itself on the wire.
        QVERIFY(reply.contains(utf16("Before") + QByteArray("\x00\xD8", 2) + utf16(" after.")));
        QCOMPARE(tokens.last().status & 0x02, 0); // informational: nothing failed
    }

    // A CHECKDB of 8,000 damaged tables says 40,000 things: while it takes its time they
    // leave packet by packet (a second connection sees it still running when the first packet
    // is in, and an attention ends it), and whole they are the full report.
    void tensOfThousandsOfMessagesStream() {
        json tables = json::array();
        for (int i = 1; i <= 8000; ++i)
            tables.push_back({{"name", "T" + std::to_string(i)}, {"damage", "repairable"}});
        json s = scenario(json::array(), tables);
        s["databases"].push_back(
            {{"name", "Slow"}, {"dbid", 6}, {"tables", tables}, {"check_ms", 30000}});
        const auto c = connect(s);
        QVERIFY(c);
        testsupport::OdbcSession watcher;
        QVERIFY(watcher
                    .connect(testsupport::OdbcSession::connectionString(server->tdsPort(), "sa",
                                                                        kPassword))
                    .ok);
        QVERIFY(c->send(RawTdsClient::batch("DBCC CHECKDB(N'Slow')")));
        const QByteArray first = c->readPacket(60000);
        QVERIFY(first.size() > 8);
        QCOMPARE(quint8(first[1]) & 0x01, 0); // more of the reply to come
        const testsupport::OdbcResult r =
            watcher.exec("SELECT command FROM sys.dm_exec_requests WHERE session_id <> @@SPID");
        QVERIFY2(r.rows.contains(QStringList{"DBCC TABLE CHECK"}), qPrintable(r.texts()));
        QVERIFY(c->send(RawTdsClient::packet(0x06, {})));
        for (;;) {
            const QByteArray p = c->readPacket();
            QVERIFY(p.size() >= 8);
            if (quint8(p[1]) & 0x01)
                break;
        }
        QCOMPARE(RawTdsClient::tokens(c->readReply()).last().status, quint16(0x20));

        const QVector<int> got = numbers(run(*c, "DBCC CHECKDB(N'Sales')"));
        QVERIFY2(got.size() >= 40000, qPrintable(QString::number(got.size())));
        QCOMPARE(got.count(8951), 8000);
        QCOMPARE(got.count(8990), 8000);
        QCOMPARE(got.last(), 2528);
    }
};

QTEST_GUILESS_MAIN(TestStandInMisbehaviour)
#include "tst_standinmisbehaviour.moc"
