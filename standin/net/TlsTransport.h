#pragma once

// What sits between a connection's socket and its TDS parser once TLS is agreed: it takes
// the raw bytes read from the socket, answers the handshake inside PRELOGIN packets, and
// hands back clear TDS bytes. Login-only encryption drops back to clear after the first
// LOGIN7 packet, as MS-TDS 3.2.5.3 asks. Socket-free, so it can be tested as bytes.

#include "standin/net/TlsServerChannel.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class TlsTransport {
  public:
    enum class Phase { Clear, Handshake, LoginPacket, Full, Closed, Failed };

    // Clear until start(); afterwards the client's next bytes must be the handshake.
    void start(SSL_CTX* ctx, bool loginOnly, uint16_t spid);

    // Bytes read from the socket; clear TDS bytes are appended to `tds`. False once the
    // connection must end (phase() Failed or Closed): send takeToSend() first, then hang up.
    bool received(std::span<const uint8_t> bytes, std::vector<uint8_t>& tds);

    // Handshake packets and alerts waiting for the socket.
    std::string takeToSend();

    // The bytes to write for an outgoing TDS reply: records under full encryption, the same
    // bytes otherwise. False if the session failed.
    bool protect(std::string_view tdsBytes, std::string& wire);

    // The session's end: its TLS state and buffers go now, on the session's own thread.
    void release() {
        channel_.reset();
        if (phase_ != Phase::Clear)
            phase_ = Phase::Closed;
    }

    Phase phase() const { return phase_; }
    const std::string& error() const { return error_; }
    const TlsServerChannel* channel() const { return channel_.get(); }
    std::string negotiated() const { return negotiated_; } // e.g. "TLSv1.2 ECDHE-RSA-..."

  private:
    bool handshakeStep(std::vector<uint8_t>& tds);
    bool loginPacketStep(std::vector<uint8_t>& tds);
    bool fullStep(std::vector<uint8_t>& tds);
    bool fail(std::string why);

    Phase phase_ = Phase::Clear;
    bool loginOnly_ = false;
    uint16_t spid_ = 0;
    std::unique_ptr<TlsServerChannel> channel_;
    std::vector<uint8_t> pending_; // raw bytes not yet handed to TLS or the parser
    std::string loginPlain_;       // decrypted start of LOGIN7 in login-only mode
    std::string toSend_;
    std::string error_;
    std::string negotiated_;
};

} // namespace standin
