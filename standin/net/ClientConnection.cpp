#include "standin/net/ClientConnection.h"

#include "standin/base/Text.h"
#include "standin/engine/BatchExecutor.h"
#include "standin/engine/LoginHandler.h"
#include "standin/engine/Messages.h"
#include "standin/net/ServerTls.h"
#include "standin/protocol/EncryptionNegotiation.h"
#include "standin/protocol/PreloginReply.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ClientConnection::ClientConnection(int fd, int id, ServerState& state, StatementLog& log,
                                   ConnectionLimits limits)
    : fd_(fd), state_(state), log_(log), limits_(limits) {
    session_.id = id;
    session_.spid = state_.allocateSpid();
    session_.cutOff = [this] { shutdownSocket(); };
    session_.clientGone = [this] { return peerClosed(); };
}

ClientConnection::~ClientConnection() {
    std::lock_guard lock(fdMutex_);
    if (!closed_)
        ::close(fd_);
}

void ClientConnection::shutdownSocket() {
    std::lock_guard lock(fdMutex_);
    if (!closed_)
        ::shutdown(fd_, SHUT_RDWR);
}

bool ClientConnection::peerClosed() {
    // Called from other sessions' threads while this session is registered, so the
    // socket is still open; a look, no read.
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int ClientConnection::remainingMs(int64_t deadline) const {
    return static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
}

ClientConnection::Read ClientConnection::fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r == 0)
        return Read::Timeout;
    if (r < 0)
        return errno == EINTR ? Read::Timeout : Read::Closed;
    uint8_t chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return Read::Closed;
    // During the TLS handshake this answers the client; afterwards it decrypts as needed.
    const bool ok = tls_.received(std::span<const uint8_t>(chunk, static_cast<size_t>(n)), in_);
    const std::string handshake = tls_.takeToSend();
    if (!handshake.empty() && !sendAll(handshake))
        return Read::Closed;
    return ok ? Read::Ok : Read::Closed;
}

ClientConnection::Read ClientConnection::readMessage(Message& out, int timeoutMs) {
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    for (;;) {
        auto parsed = parseMessage(in_, packet::MaxPacketSize, limits_.maxMessageSize);
        if (parsed.status == ParseStatus::Malformed)
            return Read::Malformed;
        if (parsed.status == ParseStatus::Ok) {
            out = std::move(parsed.value);
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
            return Read::Ok;
        }
        const Read r = fill(deadline < 0 ? -1 : remainingMs(deadline));
        if (r != Read::Ok)
            return r;
    }
}

bool ClientConnection::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ClientConnection::sendReply(const std::string& payload) {
    std::string wire;
    return tls_.protect(packetize(payload, packet::Reply, session_.spid, packetSize_), wire) &&
           sendAll(wire);
}

bool ClientConnection::streamReply() {
    if (!reply_ || !executor_)
        return true;
    const size_t chunk = packetSize_ - 8;
    const std::string& bytes = reply_->bytes();
    const size_t settled = std::min(executor_->settledBytes(), bytes.size());
    // Strictly more than a packet: the message's last packet, however full, carries its end.
    const size_t packets = settled > replySent_ + chunk ? (settled - replySent_ - 1) / chunk : 0;
    if (packets == 0)
        return true;
    std::string wire;
    const std::string_view part = std::string_view(bytes).substr(replySent_, packets * chunk);
    if (!tls_.protect(
            packetize(part, packet::Reply, session_.spid, packetSize_, replyPackets_ + 1, false),
            wire) ||
        !sendAll(wire))
        return false;
    replySent_ += packets * chunk;
    replyPackets_ += packets;
    return true;
}

bool ClientConnection::finishReply(const std::string& payload) {
    std::string wire;
    const bool ok =
        tls_.protect(
            packetize(std::string_view(payload).substr(std::min(replySent_, payload.size())),
                      packet::Reply, session_.spid, packetSize_, replyPackets_ + 1, true),
            wire) &&
        sendAll(wire);
    replySent_ = 0;
    replyPackets_ = 0;
    return ok;
}

void ClientConnection::run() {
    const int64_t deadline = nowMs() + limits_.loginTimeoutMs;
    Message first;
    if (readMessage(first, remainingMs(deadline)) == Read::Ok) {
        // PRELOGIN normally comes first, but a server also takes a LOGIN7 straight away
        // (clients speaking TDS 7.0, which has no PRELOGIN, do so); that login travels in
        // clear, which a server forcing encryption does not accept.
        bool loggedIn = false;
        if (first.type == packet::Prelogin)
            loggedIn = preLogin(first) && login(deadline, nullptr);
        else if (first.type == packet::Login7 && state_.server().encryption != ServerEncryption::On)
            loggedIn = login(deadline, &first);
        if (loggedIn)
            serve();
    }
    // A session cut off in a statement that changes data stays while it is rolled back; its
    // session id goes with it.
    const bool stays = registered_ && state_.removeSession(&session_);
    if (!stays)
        state_.releaseSpid(session_.spid);
    {
        std::lock_guard lock(fdMutex_);
        ::close(fd_);
        closed_ = true;
    }
    // What the session holds is freed here, not by whoever reaps it: the listener accepts the
    // next login on that thread, and a large reply's TLS buffers took it tens of milliseconds.
    tls_.release();
    std::vector<uint8_t>().swap(in_);
    finished_ = true;
}

bool ClientConnection::preLogin(const Message& m) {
    auto p = parsePrelogin(m.payload);
    if (p.status != ParseStatus::Ok)
        return false;
    const ServerConfig& sv = state_.server();
    // Clients that reach an instance by its port name no instance and send the
    // default name; only a different named instance is a mismatch.
    const bool instanceMatches = p.value.instance.empty() ||
                                 equalsNoCase(p.value.instance, sv.instance) ||
                                 equalsNoCase(p.value.instance, "MSSQLSERVER");

    // The table of MS-TDS 2.2.6.5 decides what is encrypted from here on.
    const EncryptionDecision d = negotiateEncryption(p.value.encryption, sv.encryption);
    const std::string reply =
        preloginReply(p.value, sv.version.preloginVersion(), d.reply, instanceMatches);
    if (!sendReply(reply) || !instanceMatches || d.wire == WireEncryption::Terminate)
        return false;
    if (d.wire == WireEncryption::LoginOnly || d.wire == WireEncryption::Full) {
        try {
            // The handshake itself runs in fill() while login() waits for LOGIN7.
            tls_.start(ServerTls::context(sv.certificateFile, sv.keyFile),
                       d.wire == WireEncryption::LoginOnly, session_.spid);
        } catch (const std::exception&) {
            return false; // no key or context: the client sees the connection close
        }
    }
    return true;
}

bool ClientConnection::login(int64_t deadline, const Message* already) {
    Message m;
    if (already)
        m = *already;
    else if (readMessage(m, remainingMs(deadline)) != Read::Ok || m.type != packet::Login7)
        return false;
    auto parsed = parseLogin7(m.payload);
    if (parsed.status != ParseStatus::Ok || parsed.value.tdsVersion < 0x70000000)
        return false;
    // Further legs of an integrated login: the server's token, then the client's SSPI message.
    const SspiExchange exchange = [&](const std::string& reply) {
        std::optional<std::vector<uint8_t>> next;
        if (sendReply(reply) && readMessage(m, remainingMs(deadline)) == Read::Ok &&
            m.type == packet::Sspi)
            next = std::move(m.payload);
        return next;
    };
    const LoginResult r = LoginHandler(state_, log_).login(parsed.value, session_, exchange);
    tdsVersion_ = r.tdsVersion;
    packetSize_ = r.packetSize;
    registered_ = r.registered;
    return sendReply(r.reply) && r.ok;
}

bool ClientConnection::sleepInterruptible(int ms) {
    const int64_t deadline = nowMs() + ms;
    bool looked = false; // at the socket, once at least, even when there is no time to wait
    for (;;) {
        auto parsed = parseMessage(in_, packet::MaxPacketSize, limits_.maxMessageSize);
        if (parsed.status == ParseStatus::Malformed)
            throw BatchExecutor::ConnectionLost{};
        if (parsed.status == ParseStatus::Ok && parsed.value.type == packet::Attention) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
            return false;
        }
        if (session_.killed)
            throw BatchExecutor::ConnectionLost{};
        // Time passes here, so what the request has produced leaves first, as on a server
        // that sends each packet as it fills.
        if (!streamReply())
            throw BatchExecutor::ConnectionLost{};
        const int left = remainingMs(deadline);
        if (left == 0 && looked)
            return true;
        looked = true;
        const Read r = fill(left);
        if (r == Read::Closed)
            throw BatchExecutor::ConnectionLost{};
    }
}

void ClientConnection::serve() {
    const ServerConfig& sv = state_.server();
    TokenWriter out(tdsVersion_, collationBytes(sv.collation), sv.host);
    BatchExecutor executor(state_, session_, out,
                           [this](int ms) { return sleepInterruptible(ms); });
    executor.onBatch([this](const std::string& sql) {
        log_.batch(session_.id, state_.currentDatabase(session_), sql);
    });
    reply_ = &out;
    executor_ = &executor;
    for (;;) {
        Message m;
        if (readMessage(m, -1) != Read::Ok)
            return;
        out.clear();
        replySent_ = replyPackets_ = 0;
        // Attention (MS-TDS 2.2.1.7; 3.3.5.9, the "Client Request Execution" state): the server
        // stops the running request and acknowledges with a DONE carrying DONE_ATTN (2.2.7.6),
        // also when the attention comes after the request has ended. The request still gets
        // its reply, cut short and ended as a message, whether or not any of it went out
        // yet; the acknowledgement follows in a message of its own (docs/stand-in-facts.md,
        // "Attention").
        bool cancelled = m.type == packet::Attention;
        if (m.type == packet::SqlBatch || m.type == packet::Rpc) {
            if (m.status & packet::StatusIgnore) {
                out.done(token::Done, done::Error, 0, 0);
            } else {
                BatchExecutor::Outcome outcome;
                try {
                    if (m.type == packet::SqlBatch) {
                        auto sql = parseSqlBatch(m.payload, tdsVersion_);
                        if (sql.status != ParseStatus::Ok)
                            return;
                        outcome = executor.run(sql.value);
                    } else {
                        auto rpc = parseRpc(m.payload, tdsVersion_);
                        if (rpc.status != ParseStatus::Ok)
                            return;
                        outcome = executor.runRpc(rpc.value);
                    }
                } catch (const BatchExecutor::ConnectionLost&) {
                    return;
                }
                if (outcome == BatchExecutor::Outcome::Drop)
                    return;
                cancelled = outcome == BatchExecutor::Outcome::Cancelled;
            }
        } else if (!cancelled) {
            return; // bulk load and the rest are not served: protocol error, hang up
        }
        if (cancelled) {
            if (m.type != packet::Attention && !finishReply(out.bytes()))
                return;
            out.clear();
            replySent_ = replyPackets_ = 0;
            out.done(token::Done, done::Attention, curcmd::Attention, 0);
        }
        if (!finishReply(out.bytes()))
            return;
    }
}

} // namespace standin
