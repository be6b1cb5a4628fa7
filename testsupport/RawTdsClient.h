#pragma once

// A hand-rolled TDS client for what FreeTDS will not send on request: an integrated-login
// flag or security token of another kind, an attention in the middle of a batch, broken bytes,
// any PRELOGIN encryption value. It speaks TLS the MS-TDS way when asked (handshake inside
// PRELOGIN packets, then the login alone or everything encrypted). Replies are scanned into
// tokens.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

namespace testsupport {

struct RawToken {
    quint8 type = 0;
    int number = 0;      // INFO/ERROR
    quint8 severity = 0; // INFO/ERROR: the class byte (0 for INFO)
    quint16 status = 0;  // DONE*
    quint16 curCmd = 0;  // DONE*
    quint8 envType = 0;  // ENVCHANGE
    QString text;        // INFO/ERROR message, ENVCHANGE new value (types 1 to 6)
};

class RawTdsClient {
  public:
    explicit RawTdsClient(quint16 port); // connects to 127.0.0.1:port
    ~RawTdsClient();
    RawTdsClient(const RawTdsClient&) = delete;
    RawTdsClient& operator=(const RawTdsClient&) = delete;
    bool connected() const { return connected_; }

    // Raw bytes; inside TLS once startTls() agreed (login-only: just the next call's bytes).
    bool send(const QByteArray& bytes);

    static QByteArray packet(quint8 type, const QByteArray& payload, quint8 status = 0x01);
    // encryption: 0x00 off, 0x01 on, 0x02 not supported (the default), 0x03 required.
    static QByteArray prelogin(quint8 encryption = 0x02);
    static quint8 preloginEncryption(const QByteArray& reply); // the server's ENCRYPTION value

    // The TLS handshake after a PRELOGIN reply that agreed on it. loginOnly: only the next
    // send() goes through TLS, as for the login packet; otherwise everything both ways.
    bool startTls(bool loginOnly, QString* error = nullptr);
    // The packet types the server's handshake messages came in (MS-TDS: PRELOGIN, 0x12).
    QVector<quint8> handshakePacketTypes() const { return handshakeTypes_; }
    static QByteArray login7(const QString& user, const QString& password, const QString& database,
                             bool integrated, quint32 tdsVersion = 0x74000004,
                             const QByteArray& securityToken = {});
    static QByteArray batch(const QString& sql);

    // Reads one whole reply message; empty when the server closed or timed out.
    QByteArray readReply(int timeoutMs = 5000);
    // Reads one packet, its 8-byte header included; empty when the server closed or timed out.
    QByteArray readPacket(int timeoutMs = 5000);
    // True when the server closed the connection within the time.
    bool closedByServer(int timeoutMs = 5000);

    // Tokens of a reply without result sets (TDS 7.2+ layouts; an older login reply too, as
    // its DONE comes last).
    static QVector<RawToken> tokens(const QByteArray& b);

  private:
    QByteArray readExactly(int n, int timeoutMs);
    bool readSome(int timeoutMs); // appends what the socket has to pending_, decrypted if need be
    bool sendRaw(const QByteArray& bytes);

    struct Tls;
    int fd_ = -1;
    bool connected_ = false;
    std::unique_ptr<Tls> tls_;
    bool tlsNextSendOnly_ = false;
    QByteArray pending_; // bytes read but not yet consumed
    QVector<quint8> handshakeTypes_;
};

} // namespace testsupport
