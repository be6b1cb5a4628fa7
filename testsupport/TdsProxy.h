#pragma once

// A TCP proxy on 127.0.0.1 between a TDS client and a server, for the attacks anyone on the
// path could try: pass everything through, rewrite both PRELOGIN messages to "encryption not
// supported" (a downgrade), or end the client's TLS itself with a certificate of its own
// (interception; it then reads what the client sends inside TLS and forwards nothing more).
// Everything the client sent is captured, decrypted where the proxy holds the TLS session.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class TdsProxy {
  public:
    enum class Mode { PassThrough, Downgrade, Intercept };

    // interceptCertificate/Key: PEM files presented in Intercept mode.
    TdsProxy(quint16 serverPort, const QString& interceptCertificate = {},
             const QString& interceptKey = {});
    ~TdsProxy();
    TdsProxy(const TdsProxy&) = delete;
    TdsProxy& operator=(const TdsProxy&) = delete;

    quint16 port() const { return port_; }
    // For the connections that start from now on.
    void setMode(Mode mode) { mode_ = mode; }
    void setServerPort(quint16 port) { serverPort_ = port; }
    // The next count connections pass through untouched whatever the mode: a client that
    // asks the server something before its login sees the real server, its login the attack.
    void passThroughNext(int count) { passThrough_ = count; }
    // Only the next count connections meet the mode, later ones pass through: a login that
    // meets the attack, and the client's question after it the real server.
    void attackOnlyNext(int count) { attackOnly_ = count; }

    // What clients sent, in the clear where the proxy could read it.
    QByteArray captured() const;
    void clearCapture();
    // Whether the capture holds a LOGIN7 packet (type 0x10) in the clear.
    bool sawLogin7() const;
    // Whether the password is in the capture, as UTF-16 or in TDS 7's scrambled form.
    bool holdsPassword(const QString& password) const;

  private:
    void acceptLoop();
    void serve(int client);
    void capture(const QByteArray& bytes);

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<quint16> serverPort_;
    std::atomic<Mode> mode_{Mode::PassThrough};
    std::atomic<int> passThrough_{0};
    std::atomic<int> attackOnly_{-1}; // -1: every connection
    QString certificate_;
    QString key_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QByteArray captured_;
    bool login7_ = false;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

} // namespace testsupport
