#include "testsupport/RawTdsClient.h"

#include "testsupport/MemoryTlsClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// The client end of TLS over memory buffers; the certificate is not checked.
struct RawTdsClient::Tls : testsupport::MemoryTlsClient {
    QByteArray takeBytes() { return QByteArray::fromStdString(take()); }
    void feedBytes(const QByteArray& b) { feed(std::string_view(b.constData(), size_t(b.size()))); }
    QByteArray sealBytes(const QByteArray& plain) {
        return QByteArray::fromStdString(
            seal(std::string_view(plain.constData(), size_t(plain.size()))));
    }
    QByteArray openBytes(const QByteArray& records) {
        return QByteArray::fromStdString(
            open(std::string_view(records.constData(), size_t(records.size()))));
    }
};

RawTdsClient::RawTdsClient(quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

RawTdsClient::~RawTdsClient() {
    ::close(fd_);
}

bool RawTdsClient::sendRaw(const QByteArray& bytes) {
    return ::send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
}

bool RawTdsClient::send(const QByteArray& bytes) {
    if (!tls_)
        return sendRaw(bytes);
    const bool sent = sendRaw(tls_->sealBytes(bytes));
    if (tlsNextSendOnly_)
        tls_.reset(); // the login went encrypted; the rest of the session is clear
    return sent;
}

bool RawTdsClient::startTls(bool loginOnly, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        tls_.reset();
        return false;
    };
    tls_ = std::make_unique<Tls>();
    handshakeTypes_.clear();
    for (int round = 0; round < 10; ++round) {
        const int r = tls_->step();
        const QByteArray flight = tls_->takeBytes();
        if (!flight.isEmpty() && !sendRaw(packet(0x12, flight)))
            return fail("could not send the handshake");
        if (r == 1) {
            tlsNextSendOnly_ = loginOnly;
            return true;
        }
        if (r < 0)
            return fail("handshake failed");
        // One server message: packets up to end-of-message, their data being TLS bytes.
        for (;;) {
            const QByteArray header = readExactly(8, 5000);
            if (header.size() < 8)
                return fail("the server closed during the handshake");
            handshakeTypes_ << quint8(header[0]);
            const int len = (quint8(header[2]) << 8) | quint8(header[3]);
            const QByteArray body = readExactly(len - 8, 5000);
            if (body.size() < len - 8)
                return fail("the server closed during the handshake");
            tls_->feedBytes(body);
            if (header[1] & 0x01)
                break;
        }
    }
    return fail("the handshake did not end");
}

quint8 RawTdsClient::preloginEncryption(const QByteArray& reply) {
    // The option table: token, offset, length (big-endian), until 0xFF.
    for (int at = 0; at + 5 <= reply.size() && quint8(reply[at]) != 0xFF; at += 5)
        if (reply[at] == 0x01) {
            const int offset = (quint8(reply[at + 1]) << 8) | quint8(reply[at + 2]);
            return offset < reply.size() ? quint8(reply[offset]) : 0xFF;
        }
    return 0xFF;
}

QByteArray RawTdsClient::packet(quint8 type, const QByteArray& payload, quint8 status) {
    QByteArray p;
    const int len = payload.size() + 8;
    p.append(char(type)).append(char(status)).append(char(len >> 8)).append(char(len & 0xFF));
    p.append(QByteArray(4, '\0'));
    p[6] = 1;
    return p + payload;
}

QByteArray RawTdsClient::prelogin(quint8 encryption) {
    QByteArray p;
    // VERSION at 11 (6 bytes), ENCRYPTION at 17 (1 byte), terminator.
    p.append("\x00\x00\x0B\x00\x06", 5).append("\x01\x00\x11\x00\x01", 5).append('\xFF');
    p.append("\x0B\x00\x00\x00\x00\x00", 6).append(char(encryption));
    return packet(0x12, p);
}

QByteArray RawTdsClient::login7(const QString& user, const QString& password,
                                const QString& database, bool integrated, quint32 tdsVersion,
                                const QByteArray& securityToken) {
    auto ucs2 = [](const QString& s) {
        QByteArray b;
        for (QChar c : s)
            b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return b;
    };
    QByteArray pw = ucs2(password);
    for (char& c : pw) {
        const quint8 b = quint8(c);
        c = char(quint8((b << 4) | (b >> 4)) ^ 0xA5);
    }
    const QByteArray strings[9] = {ucs2("testhost"), ucs2(user),  pw,
                                   ucs2("test"),     ucs2("srv"), {},
                                   ucs2("raw"),      {},          ucs2(database)};
    const int fixed = 94;
    QByteArray head(fixed, '\0');
    QByteArray data;
    auto le16 = [&](int at, int v) {
        head[at] = char(v & 0xFF);
        head[at + 1] = char(v >> 8);
    };
    auto le32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            head[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    for (int i = 0; i < 9; ++i) {
        le16(36 + 4 * i, fixed + data.size());
        le16(38 + 4 * i, strings[i].size() / 2);
        data += strings[i];
    }
    le16(78, fixed + data.size());
    le16(80, securityToken.size());
    data += securityToken;
    le16(82, fixed + data.size());
    le16(86, fixed + data.size());
    le32(4, tdsVersion);
    le32(8, 4096);
    head[24] = char(0xE0);
    head[25] = char(integrated ? 0x83 : 0x03);
    le32(0, quint32(fixed + data.size()));
    return packet(0x10, head + data);
}

QByteArray RawTdsClient::batch(const QString& sql) {
    QByteArray p("\x16\x00\x00\x00\x12\x00\x00\x00\x02\x00", 10);
    p.append(QByteArray(8, '\0')).append("\x01\x00\x00\x00", 4);
    for (QChar c : sql)
        p.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return packet(0x01, p);
}

QByteArray RawTdsClient::readReply(int timeoutMs) {
    QByteArray payload;
    for (;;) {
        QByteArray header = readExactly(8, timeoutMs);
        if (header.size() < 8)
            return {};
        const int len = (quint8(header[2]) << 8) | quint8(header[3]);
        QByteArray body = readExactly(len - 8, timeoutMs);
        if (body.size() < len - 8)
            return {};
        payload += body;
        if (header[1] & 0x01)
            return payload;
    }
}

QByteArray RawTdsClient::readPacket(int timeoutMs) {
    QByteArray header = readExactly(8, timeoutMs);
    if (header.size() < 8)
        return {};
    const int len = (quint8(header[2]) << 8) | quint8(header[3]);
    QByteArray body = readExactly(len - 8, timeoutMs);
    if (body.size() < len - 8)
        return {};
    return header + body;
}

bool RawTdsClient::closedByServer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

QVector<RawToken> RawTdsClient::tokens(const QByteArray& b) {
    QVector<RawToken> out;
    int i = 0;
    auto u16 = [&](int at) { return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8)); };
    while (i < b.size()) {
        RawToken t;
        t.type = quint8(b[i]);
        if (t.type == 0xAA || t.type == 0xAB) {
            const int len = u16(i + 1);
            t.number = int(quint8(b[i + 3]) | (quint8(b[i + 4]) << 8) | (quint8(b[i + 5]) << 16) |
                           (quint8(b[i + 6]) << 24));
            t.severity = quint8(b[i + 8]);
            const int chars = u16(i + 9);
            t.text = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + i + 11),
                                        chars);
            i += 3 + len;
        } else if (t.type == 0xE3 || t.type == 0xAD || t.type == 0xED) {
            if (t.type == 0xE3)
                t.envType = quint8(b[i + 3]);
            if (t.envType >= 1 && t.envType <= 6) // B_VARCHAR values
                t.text = QString::fromUtf16(
                    reinterpret_cast<const char16_t*>(b.constData() + i + 5), quint8(b[i + 4]));
            i += 3 + u16(i + 1);
        } else if (t.type == 0xFD || t.type == 0xFE || t.type == 0xFF) {
            t.status = u16(i + 1);
            t.curCmd = u16(i + 3);
            i += 13;
        } else if (t.type == 0x79) {
            i += 5;
        } else {
            out.push_back(t);
            break; // a result set: not scanned here
        }
        out.push_back(t);
    }
    return out;
}

bool RawTdsClient::readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[65536];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0)
        return false;
    const QByteArray raw(buf, int(got));
    // Under full TLS the socket carries records; during the handshake and otherwise, TDS.
    const bool records = tls_ && !tlsNextSendOnly_ && tls_->handshakeDone();
    pending_ += records ? tls_->openBytes(raw) : raw;
    return true;
}

QByteArray RawTdsClient::readExactly(int n, int timeoutMs) {
    while (pending_.size() < n)
        if (!readSome(timeoutMs))
            break;
    const QByteArray out = pending_.left(n);
    pending_.remove(0, out.size());
    return out;
}

} // namespace testsupport
