#pragma once

// One client connection on its own thread: pre-login, login, then batches until the client
// leaves. Bytes are buffered here and handed to the pure parsers in TdsParse.h.

#include "standin/engine/BatchExecutor.h"
#include "standin/net/TlsTransport.h"
#include "standin/protocol/TdsParse.h"
#include "standin/state/ServerState.h"
#include "standin/state/StatementLog.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

namespace standin {

struct ConnectionLimits {
    int loginTimeoutMs = 15000;              // a half-open socket must not sit in login forever
    size_t maxMessageSize = 4 * 1024 * 1024; // the largest batch or login accepted
};

class ClientConnection {
  public:
    ClientConnection(int fd, int id, ServerState& state, StatementLog& log,
                     ConnectionLimits limits);
    ~ClientConnection();

    void run();
    void shutdownSocket(); // from the server's stop(): wakes the thread
    bool peerClosed();     // the client has closed its end of the connection
    bool finished() const { return finished_; }

  private:
    enum class Read { Ok, Timeout, Closed, Malformed };
    Read readMessage(Message& out, int timeoutMs);
    Read fill(int timeoutMs);
    bool sendAll(std::string_view bytes);
    bool sendReply(const std::string& payload);
    // The running request's reply: full packets go out as they fill (streamReply, up to what
    // the request has settled), the rest with the end of the message (finishReply).
    bool streamReply();
    bool finishReply(const std::string& payload);
    bool preLogin(const Message& m);
    bool login(int64_t deadline, const Message* already); // already: the LOGIN7, when read
    void serve();
    bool sleepInterruptible(int ms);
    int remainingMs(int64_t deadline) const;

    int fd_;
    ServerState& state_;
    StatementLog& log_;
    ConnectionLimits limits_;
    Session session_;
    bool registered_ = false;
    uint32_t tdsVersion_ = 0x71000001;
    size_t packetSize_ = 4096;
    std::vector<uint8_t> in_;                 // clear TDS bytes not yet parsed
    const TokenWriter* reply_ = nullptr;      // while serving: the reply being built
    const BatchExecutor* executor_ = nullptr; // and what decides how much of it is final
    size_t replySent_ = 0;                    // bytes of it already sent
    size_t replyPackets_ = 0;                 // in that many packets
    TlsTransport tls_; // between the socket and in_ once PRELOGIN agreed on TLS
    std::mutex fdMutex_;
    bool closed_ = false;
    std::atomic<bool> finished_{false};
};

} // namespace standin
