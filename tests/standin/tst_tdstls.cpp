// TLS inside TDS, checked as bytes: the encryption table, the PRELOGIN framing of handshake
// bytes, and whole handshakes between the server pieces and an in-memory OpenSSL client.

#include "standin/net/SelfSignedCertificate.h"
#include "standin/net/TlsServerChannel.h"
#include "standin/net/TlsTransport.h"
#include "standin/protocol/EncryptionNegotiation.h"
#include "standin/protocol/TdsTlsFraming.h"
#include "standin/protocol/TokenWriter.h"
#include "testsupport/MemoryTlsClient.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QtTest>

using namespace standin;

namespace {

std::vector<uint8_t> bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

using MemoryClient = testsupport::MemoryTlsClient;

// Runs client and server channel against each other until both stop moving.
void pump(MemoryClient& client, TlsServerChannel& server, int& clientState,
          TlsStatus& serverState) {
    for (int round = 0; round < 20; ++round) {
        clientState = client.step();
        server.feed(client.take());
        serverState = server.handshake();
        client.feed(server.takeOutgoing());
        if (clientState == -1 || serverState == TlsStatus::Failed)
            clientState = client.step(); // let the client read the alert or the last flight
        if (clientState != 0 && serverState != TlsStatus::NeedMore)
            return;
    }
}

std::string tdsPacket(uint8_t type, std::string_view payload, uint8_t status = 0x01) {
    return packetize(payload, type, 0, 4096).replace(1, 1, 1, static_cast<char>(status));
}

// All PRELOGIN packet payloads in `wire`, joined; the wire must hold only 0x12 packets.
std::string unwrapAll(const std::string& wire) {
    std::string tls;
    auto b = bytes(wire);
    size_t at = 0;
    while (at < b.size()) {
        auto p = tdstls::unwrapHandshakePacket(std::span(b).subspan(at));
        if (p.status != ParseStatus::Ok)
            return "<bad framing>";
        tls += p.value;
        at += p.consumed;
    }
    return tls;
}

// Drives a TlsTransport through the handshake as a TDS 7.x client would, wrapping the
// client's bytes in PRELOGIN packets and feeding them in `chunk`-sized pieces.
bool handshakeThroughTransport(MemoryClient& client, TlsTransport& t, size_t chunk) {
    std::vector<uint8_t> tds;
    for (int round = 0; round < 20; ++round) {
        const int c = client.step();
        const std::string flight = client.take();
        const std::string wire = flight.empty() ? "" : tdstls::wrapHandshake(flight, 0);
        for (size_t at = 0; at < wire.size(); at += chunk) {
            const auto part = bytes(std::string_view(wire).substr(at, chunk));
            if (!t.received(part, tds))
                return false;
        }
        client.feed(unwrapAll(t.takeToSend()));
        if (c == -1)
            return false;
        if (t.phase() != TlsTransport::Phase::Handshake && client.step() == 1)
            return tds.empty();
    }
    return false;
}

} // namespace

class TestTdsTls : public QObject {
    Q_OBJECT
    // One key for the whole run: RSA generation is the slow part.
    SelfSignedCertificate cert_{"standin.test", {"DNS:localhost", "IP:127.0.0.1"}};
    SSL_CTX* ctx_ = nullptr;

  private slots:
    void initTestCase() { ctx_ = cert_.newServerContext(); }
    void cleanupTestCase() { SSL_CTX_free(ctx_); }

    // The table of MS-TDS 2.2.6.5, row by row.
    void negotiation_data() {
        QTest::addColumn<int>("client");
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("reply");
        QTest::addColumn<int>("wire");
        using S = ServerEncryption;
        using W = WireEncryption;
        struct Row {
            const char* name;
            uint8_t client;
            S server;
            uint8_t reply;
            W wire;
        };
        const Row rows[] = {
            {"off/off", 0x00, S::Off, 0x00, W::LoginOnly},
            {"off/on", 0x00, S::On, 0x03, W::Full},
            {"off/notsup", 0x00, S::NotSupported, 0x02, W::None},
            {"on/off", 0x01, S::Off, 0x01, W::Full},
            {"on/on", 0x01, S::On, 0x01, W::Full},
            {"on/notsup", 0x01, S::NotSupported, 0x02, W::Terminate},
            {"notsup/off", 0x02, S::Off, 0x02, W::None},
            {"notsup/on", 0x02, S::On, 0x03, W::Terminate},
            {"notsup/notsup", 0x02, S::NotSupported, 0x02, W::None},
            {"req/off", 0x03, S::Off, 0x01, W::Full},
            {"req/on", 0x03, S::On, 0x01, W::Full},
            {"req/notsup", 0x03, S::NotSupported, 0x02, W::Terminate},
            {"cert+off/off", 0x80, S::Off, 0x00, W::LoginOnly},
            {"cert+off/on", 0x80, S::On, 0x03, W::Full},
            {"cert+off/notsup", 0x80, S::NotSupported, 0x02, W::Terminate},
            {"cert+on/notsup", 0x81, S::NotSupported, 0x02, W::Terminate},
            {"cert+notsup/off", 0x82, S::Off, 0x03, W::Terminate},
            {"cert+notsup/notsup", 0x82, S::NotSupported, 0x03, W::Terminate},
            {"cert+req/on", 0x83, S::On, 0x01, W::Full},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << int(r.client) << int(r.server) << int(r.reply) << int(r.wire);
    }
    void negotiation() {
        QFETCH(int, client);
        QFETCH(int, server);
        QFETCH(int, reply);
        QFETCH(int, wire);
        const auto d = negotiateEncryption(uint8_t(client), ServerEncryption(server));
        QCOMPARE(int(d.reply), reply);
        QCOMPARE(int(d.wire), wire);
    }

    void handshakeBytesSplitIntoPreloginPackets() {
        std::string tls(5000, '\0');
        for (size_t i = 0; i < tls.size(); ++i)
            tls[i] = char(i * 7);
        const auto wire = bytes(tdstls::wrapHandshake(tls, 0x0033));
        QCOMPARE(wire.size(), tls.size() + 16);
        // First packet: full 4096 bytes, not the last; second one ends the message.
        const uint8_t first[8] = {0x12, 0x00, 0x10, 0x00, 0x00, 0x33, 0x01, 0x00};
        QVERIFY(std::equal(first, first + 8, wire.begin()));
        const uint8_t second[8] = {0x12, 0x01, 0x03, 0x98, 0x00, 0x33, 0x02, 0x00};
        QVERIFY(std::equal(second, second + 8, wire.begin() + 4096));
        QCOMPARE(unwrapAll(std::string(wire.begin(), wire.end())), tls);
    }

    void unwrapHandshakePacket_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("payload");
        const std::string hello("\x16\x03\x01\x00\x05hello", 10);
        const QByteArray whole = QByteArray::fromStdString(tdsPacket(0x12, hello));
        QTest::newRow("whole") << whole << int(ParseStatus::Ok) << QByteArray::fromStdString(hello);
        // A client may split its flight; each packet's data is just more TLS bytes.
        QTest::newRow("not last of message")
            << QByteArray::fromStdString(tdsPacket(0x12, hello, 0x00)) << int(ParseStatus::Ok)
            << QByteArray::fromStdString(hello);
        QTest::newRow("header only")
            << whole.left(8) << int(ParseStatus::Incomplete) << QByteArray();
        QTest::newRow("half") << whole.left(12) << int(ParseStatus::Incomplete) << QByteArray();
        QTest::newRow("login7 instead") << QByteArray::fromStdString(tdsPacket(0x10, "xx"))
                                        << int(ParseStatus::Malformed) << QByteArray();
        QTest::newRow("bare TLS record")
            << QByteArray::fromStdString(hello) << int(ParseStatus::Malformed) << QByteArray();
    }
    void unwrapHandshakePacket() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, payload);
        const auto b = bytes(input.toStdString());
        const auto r = tdstls::unwrapHandshakePacket(b);
        QCOMPARE(int(r.status), status);
        if (r.status == ParseStatus::Ok) {
            QCOMPARE(QByteArray::fromStdString(r.value), payload);
            QCOMPARE(r.consumed, size_t(input.size()));
        }
    }

    void nextTlsRecord_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::newRow("application data, then clear bytes")
            << QByteArray::fromHex("1703030003 aabbcc 10010000") << int(ParseStatus::Ok) << 8;
        QTest::newRow("part of the header")
            << QByteArray::fromHex("170303") << int(ParseStatus::Incomplete) << 0;
        QTest::newRow("part of the body")
            << QByteArray::fromHex("1703030003aa") << int(ParseStatus::Incomplete) << 0;
        QTest::newRow("a clear TDS packet")
            << QByteArray::fromHex("1001005a00000100") << int(ParseStatus::Malformed) << 0;
        QTest::newRow("longer than TLS allows")
            << QByteArray::fromHex("1703034801") << int(ParseStatus::Malformed) << 0;
    }
    void nextTlsRecord() {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(int, size);
        const auto b = bytes(input.toStdString());
        const auto r = tdstls::nextTlsRecord(b);
        QCOMPARE(int(r.status), status);
        if (r.status == ParseStatus::Ok)
            QCOMPARE(int(r.consumed), size);
    }

    void certificateCarriesTheNamesClientsCheck() {
        SelfSignedCertificate c("SSL_Self_Signed_Fallback",
                                {"DNS:db01.example", "DNS:localhost", "IP:127.0.0.1", "IP:::1"});
        X509* x = c.certificate();
        QCOMPARE(X509_check_host(x, "db01.example", 0, 0, nullptr), 1);
        QCOMPARE(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
        QCOMPARE(X509_check_ip_asc(x, "127.0.0.1", 0), 1);
        QCOMPARE(X509_check_ip_asc(x, "::1", 0), 1);
        QCOMPARE(X509_check_host(x, "other.example", 0, 0, nullptr), 0);
        QVERIFY(X509_cmp_current_time(X509_get0_notBefore(x)) < 0);
        QVERIFY(X509_cmp_current_time(X509_get0_notAfter(x)) > 0);
        char cn[64] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
        QCOMPARE(QString(cn), QString("SSL_Self_Signed_Fallback"));
        const std::string pem = c.certificatePem();
        QVERIFY(pem.starts_with("-----BEGIN CERTIFICATE-----"));
        QVERIFY(pem.find("PRIVATE KEY") == std::string::npos);
    }

    // A validating client (trust = this certificate, name checked) completes the handshake
    // and both directions carry data.
    void handshakeWithValidatingClient_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("by name") << "localhost";
        QTest::newRow("by address") << "127.0.0.1";
    }
    void handshakeWithValidatingClient() {
        QFETCH(QString, host);
        MemoryClient client({0, cert_.certificate(), host.toStdString()});
        TlsServerChannel server(ctx_);
        int c = 0;
        TlsStatus s = TlsStatus::NeedMore;
        pump(client, server, c, s);
        QCOMPARE(c, 1);
        QCOMPARE(int(s), int(TlsStatus::Done));
        QCOMPARE(client.verifyResult(), long(X509_V_OK));
        QCOMPARE(server.protocolVersion(), std::string("TLSv1.2"));

        server.feed(client.seal("select 1"));
        std::string plain;
        QCOMPARE(int(server.decrypt(plain)), int(TlsStatus::Done));
        QCOMPARE(plain, std::string("select 1"));
        QCOMPARE(int(server.encrypt("reply")), int(TlsStatus::Done));
        QCOMPARE(client.open(server.takeOutgoing()), std::string("reply"));
        std::string none;
        QCOMPARE(int(server.decrypt(none)), int(TlsStatus::NeedMore));
    }

    void failedHandshakeSaysWhy_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not TLS at all") << 0 << "handshake failed";
        QTest::newRow("client wants TLS 1.3 only") << 1 << "unsupported protocol";
        QTest::newRow("client rejects the certificate") << 2 << "alert";
    }
    void failedHandshakeSaysWhy() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        TlsServerChannel server(ctx_);
        TlsStatus s = TlsStatus::NeedMore;
        if (kind == 0) {
            server.feed(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
            s = server.handshake();
        } else {
            // Kind 2 trusts another certificate only, so it refuses ours with an alert.
            SelfSignedCertificate other("someone.else", {});
            MemoryClient client(
                {kind == 1 ? TLS1_3_VERSION : 0, kind == 2 ? other.certificate() : nullptr, ""});
            int c = 0;
            pump(client, server, c, s);
            QCOMPARE(c, -1);
        }
        QCOMPARE(int(s), int(TlsStatus::Failed));
        QVERIFY2(QString::fromStdString(server.error()).contains(expected), server.error().c_str());
        // Once failed it stays failed.
        std::string plain;
        QCOMPARE(int(server.decrypt(plain)), int(TlsStatus::Failed));
    }

    // The whole path a login-only connection takes: handshake in PRELOGIN packets, fed in
    // awkward pieces; the first LOGIN7 packet in a record, the rest of the stream in clear.
    void loginOnlyDropsToClearAfterFirstPacket_data() {
        QTest::addColumn<int>("chunk");
        QTest::newRow("whole reads") << 65536;
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("odd pieces") << 7;
    }
    void loginOnlyDropsToClearAfterFirstPacket() {
        QFETCH(int, chunk);
        MemoryClient client({0, nullptr, ""});
        TlsTransport t;
        t.start(ctx_, true, 0);
        QVERIFY(handshakeThroughTransport(client, t, size_t(chunk)));
        QCOMPARE(int(t.phase()), int(TlsTransport::Phase::LoginPacket));

        const std::string first = tdsPacket(0x10, std::string(300, 'L'), 0x00);
        const std::string second = tdsPacket(0x10, "tail");
        const std::string wire = client.seal(first) + second;
        std::vector<uint8_t> tds;
        for (size_t at = 0; at < wire.size(); at += size_t(chunk))
            QVERIFY(t.received(bytes(std::string_view(wire).substr(at, size_t(chunk))), tds));
        QCOMPARE(std::string(tds.begin(), tds.end()), first + second);
        QCOMPARE(int(t.phase()), int(TlsTransport::Phase::Clear));
        std::string out;
        QVERIFY(t.protect("reply", out));
        QCOMPARE(out, std::string("reply"));
    }

    void fullEncryptionCarriesEverything() {
        MemoryClient client({0, nullptr, ""});
        TlsTransport t;
        t.start(ctx_, false, 0);
        QVERIFY(handshakeThroughTransport(client, t, 65536));
        QCOMPARE(int(t.phase()), int(TlsTransport::Phase::Full));
        const std::string login = tdsPacket(0x10, "login");
        const std::string batch = tdsPacket(0x01, "batch");
        std::vector<uint8_t> tds;
        std::string records = client.seal(login);
        records += client.seal(batch); // sealed in order: records carry sequence numbers
        QVERIFY2(t.received(bytes(records), tds), t.error().c_str());
        QCOMPARE(std::string(tds.begin(), tds.end()), login + batch);
        std::string out;
        QVERIFY(t.protect("reply", out));
        QVERIFY(out != "reply");
        QCOMPARE(client.open(out), std::string("reply"));
    }

    void clearPacketDuringHandshakeEndsIt() {
        TlsTransport t;
        t.start(ctx_, true, 0);
        std::vector<uint8_t> tds;
        QVERIFY(!t.received(bytes(tdsPacket(0x10, "login in clear")), tds));
        QCOMPARE(int(t.phase()), int(TlsTransport::Phase::Failed));
        QVERIFY(QString::fromStdString(t.error()).contains("during the TLS handshake"));
        std::string out;
        QVERIFY(!t.protect("x", out));
    }
};

QTEST_APPLESS_MAIN(TestTdsTls)
#include "tst_tdstls.moc"
