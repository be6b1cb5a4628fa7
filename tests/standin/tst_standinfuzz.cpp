// Random, truncated, mutated and oversized input at both listeners, a bounded number of
// cases with a fixed seed: every bad connection is closed, and a real client still works.

#include "standin/StandIn.h"
#include "testsupport/OdbcSession.h"
#include "testsupport/RawTdsClient.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Each test sends its cases on connections opened in waves, all of a wave at once, so that
// waiting for the server (its login timeout, its replies) overlaps instead of adding up.
constexpr int kCases = 150;
constexpr int kWave = 50;

const std::string kScenario = R"({
  "server": {"version": "10.50.6000.34"},
  "logins": [{"name": "sa", "password": "fuzz-pw"}],
  "databases": [{"name": "Ledger", "tables": [{"name": "Entries", "damage": "repairable"}]}]
})";

QByteArray randomBytes(QRandomGenerator& rng, int size) {
    QByteArray b(size, '\0');
    for (char& c : b)
        c = char(rng.bounded(256));
    return b;
}

QByteArray mutate(QRandomGenerator& rng, QByteArray b) {
    const int edits = 1 + rng.bounded(4);
    for (int i = 0; i < edits && !b.isEmpty(); ++i) {
        switch (rng.bounded(3)) {
        case 0:
            b[rng.bounded(b.size())] = char(rng.bounded(256));
            break;
        case 1:
            b.truncate(rng.bounded(b.size()));
            break;
        default:
            b.insert(rng.bounded(b.size()), randomBytes(rng, 1 + rng.bounded(16)));
        }
    }
    return b;
}

} // namespace

class TestStandInFuzz : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandIn> server;

    void loggedIn(testsupport::RawTdsClient& c) {
        c.send(testsupport::RawTdsClient::prelogin());
        QVERIFY(!c.readReply().isEmpty());
        c.send(testsupport::RawTdsClient::login7("sa", "fuzz-pw", "master", false));
        QVERIFY(!c.readReply().isEmpty());
    }

    void realClientStillWorks() {
        testsupport::OdbcSession s;
        const testsupport::OdbcResult r = s.connect(
            testsupport::OdbcSession::connectionString(server->tdsPort(), "sa", "fuzz-pw"));
        QVERIFY2(r.ok, qPrintable(r.texts()));
        for (const char* sql : {"USE MASTER", "sp_dboption 'Ledger','single user','true'",
                                "DBCC CHECKDB('Ledger', REPAIR_REBUILD)", "Use [Ledger]",
                                "exec sp_msforeachtable 'DBCC CHECKTABLE(''?'',REPAIR_REBUILD)'",
                                "sp_dboption 'Ledger','single user','false'"}) {
            // Damage the repair mended comes back as errors, as a real server reports it.
            const testsupport::OdbcResult step = s.exec(sql);
            QVERIFY2(step.ok || step.hasNative(8912), sql);
        }
    }

  private slots:
    void init() {
        standin::Options o;
        o.browser = standin::Endpoint{};
        o.loginTimeoutMs = 500; // so stalled logins are cut quickly here
        server = std::make_unique<standin::StandIn>(kScenario, o);
        server->start();
    }
    void cleanup() { server.reset(); }

    void badBytesBeforeLoginCloseTheConnection() {
        QRandomGenerator rng(20240611);
        const QByteArray valid =
            testsupport::RawTdsClient::prelogin() +
            testsupport::RawTdsClient::login7("sa", "fuzz-pw", "master", false);
        for (int first = 0; first < kCases; first += kWave) {
            std::vector<std::unique_ptr<testsupport::RawTdsClient>> wave;
            for (int i = first; i < first + kWave; ++i) {
                auto c = std::make_unique<testsupport::RawTdsClient>(server->tdsPort());
                QVERIFY(c->connected());
                QByteArray input;
                switch (i % 3) {
                case 0:
                    input = randomBytes(rng, rng.bounded(3000));
                    break;
                case 1:
                    input = mutate(rng, valid);
                    break;
                default:
                    input = valid.left(rng.bounded(valid.size())); // truncated, then silence
                }
                c->send(input);
                wave.push_back(std::move(c));
            }
            for (int i = 0; i < kWave; ++i) {
                testsupport::RawTdsClient& c = *wave[i];
                // Whatever it was, the server does not keep a stranger past the login time.
                for (int k = 0; k < 4 && !c.closedByServer(2000); ++k)
                    c.readReply(100); // a valid prefix may still get its answer first
                QVERIFY2(c.closedByServer(2000), qPrintable(QString("case %1").arg(first + i)));
            }
        }
        realClientStillWorks();
    }

    void badMessagesAfterLogin() {
        QRandomGenerator rng(7);
        const QByteArray batch = testsupport::RawTdsClient::batch("DBCC CHECKDB('Ledger')");
        for (int first = 0; first < kCases; first += kWave) {
            std::vector<std::unique_ptr<testsupport::RawTdsClient>> wave;
            for (int i = first; i < first + kWave; ++i) {
                auto c = std::make_unique<testsupport::RawTdsClient>(server->tdsPort());
                loggedIn(*c);
                switch (i % 4) {
                case 0:
                    c->send(randomBytes(rng, 1 + rng.bounded(5000)));
                    break;
                case 1:
                    c->send(mutate(rng, batch));
                    break;
                case 2: // well-formed packets whose text is garbage
                    c->send(testsupport::RawTdsClient::packet(
                        0x01, QByteArray(22, '\0') + randomBytes(rng, 2 * rng.bounded(800))));
                    break;
                default: // an RPC of random parameters
                    c->send(testsupport::RawTdsClient::packet(
                        0x03, QByteArray::fromHex("16000000120000000200000000000000000001000000") +
                                  randomBytes(rng, rng.bounded(200))));
                }
                wave.push_back(std::move(c));
            }
            // Every connection has had at least 200 ms to answer before it is read and closed.
            const QDeadlineTimer grace(200);
            for (const auto& c : wave)
                c->readReply(int(grace.remainingTime()));
        }
        realClientStillWorks();
    }

    void oversizedInput() {
        {
            // A header announcing more than any packet may hold.
            testsupport::RawTdsClient c(server->tdsPort());
            loggedIn(c);
            c.send(QByteArray::fromHex("01018000000000000000"));
            QVERIFY(c.closedByServer());
        }
        {
            // A batch spread over packets without end, past the cap on one message.
            testsupport::RawTdsClient c(server->tdsPort());
            loggedIn(c);
            const QByteArray chunk =
                testsupport::RawTdsClient::packet(0x01, QByteArray(32000, 'A'), 0x00);
            bool closed = false;
            for (int i = 0; i < 400 && !closed; ++i)
                closed = !c.send(chunk);
            QVERIFY(closed || c.closedByServer());
        }
        realClientStillWorks();
    }

    void browserIgnoresGarbage() {
        QRandomGenerator rng(99);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server->browserPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto ask = [&](const QByteArray& d) {
            ::sendto(udp, d.constData(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        };
        for (int i = 0; i < 300; ++i) {
            QByteArray d = randomBytes(rng, rng.bounded(1500));
            if (!d.isEmpty() && (d[0] == 2 || d[0] == 3 || d[0] == 4))
                d[0] = char(0x40); // keep the stream free of valid requests
            ask(d);
        }
        ask(QByteArray(60000, '\x04'));
        char buf[70000];
        pollfd p{udp, POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 300), 0); // no answer to any of it
        ask(QByteArray("\x03", 1));
        QCOMPARE(::poll(&p, 1, 3000), 1);
        const ssize_t n = ::recv(udp, buf, sizeof buf, 0);
        ::close(udp);
        QVERIFY(QByteArray(buf, int(n))
                    .contains(";tcp;" + QByteArray::number(server->tdsPort()) + ";;"));
        realClientStillWorks();
    }
};

QTEST_GUILESS_MAIN(TestStandInFuzz)
#include "tst_standinfuzz.moc"
