#include "standin/engine/LoginHandler.h"

#include "standin/engine/GssAcceptor.h"
#include "standin/engine/Messages.h"
#include "standin/protocol/TokenWriter.h"

#include <algorithm>

namespace standin {

namespace {

// SPNEGO needs two legs at most; a client that keeps going is not one we know.
constexpr int MaxSspiLegs = 4;

struct IntegratedOutcome {
    enum Kind { Accepted, Refused, ClientLeft } kind = Refused;
    std::string principal;
    std::string finalToken; // for the client, ahead of LOGINACK
    std::string error;
};

IntegratedOutcome acceptIntegrated(const KerberosConfig& kerberos, std::vector<uint8_t> token,
                                   uint32_t tdsVersion, const ServerConfig& sv,
                                   const SspiExchange& exchange) {
    // Without a configured replay cache none is used, so nothing lands in /var/tmp.
    GssAcceptor acceptor(kerberos.keytab,
                         kerberos.replayCache.empty() ? "none:" : kerberos.replayCache);
    for (int leg = 1;; ++leg) {
        GssAcceptor::Result r = acceptor.accept(token);
        if (r.status == GssAcceptor::Status::Done)
            return {IntegratedOutcome::Accepted, r.clientPrincipal, r.outputToken, {}};
        if (r.status == GssAcceptor::Status::Failed)
            return {IntegratedOutcome::Refused, {}, {}, r.error};
        if (!exchange || leg == MaxSspiLegs)
            return {IntegratedOutcome::Refused, {}, {}, "too many security token exchanges"};
        // Another leg: the server's token alone, then the client's SSPI message.
        TokenWriter out(tdsVersion, collationBytes(sv.collation), sv.host);
        out.sspi(r.outputToken);
        std::optional<std::vector<uint8_t>> next = exchange(out.bytes());
        if (!next)
            return {IntegratedOutcome::ClientLeft, {}, {}, "no SSPI message from the client"};
        token = std::move(*next);
    }
}

} // namespace

std::string windowsLoginName(const std::string& principal) {
    const size_t at = principal.rfind('@');
    if (at == std::string::npos)
        return principal;
    // A new domain's NetBIOS name defaults to the DNS name's leftmost label, up to 15 bytes.
    const std::string realm = principal.substr(at + 1);
    return realm.substr(0, std::min<size_t>(realm.find('.'), 15)) + "\\" + principal.substr(0, at);
}

LoginResult LoginHandler::login(const Login7& l, Session& session, const SspiExchange& exchange) {
    const ServerConfig& sv = state_.server();
    LoginResult result;
    result.tdsVersion = std::min(l.tdsVersion, sv.version.tdsVersion());
    result.packetSize = l.packetSize == 0 ? 4096 : std::clamp<size_t>(l.packetSize, 512, 32767);
    session.host = l.hostName;
    session.program = l.appName;
    session.library = l.library;
    session.clientPid = l.clientPid;
    session.loginTime = toSqlDateTime(std::chrono::system_clock::now());

    TokenWriter out(result.tdsVersion, collationBytes(sv.collation), sv.host);
    std::string database = l.database.empty() ? "master" : l.database;
    std::string loginName = l.integrated() ? std::string() : l.userName;
    std::string principal, authError;
    auto refuse = [&](std::vector<ServerMessage> errors) {
        for (auto& e : errors)
            out.message(e);
        out.done(token::Done, done::Error, 0, 0);
        log_.login(session.id, loginName, l.integrated(), database, false, principal, authError);
        result.reply = out.bytes();
        return result;
    };
    if (l.integrated()) {
        if (!state_.kerberos())
            return refuse({msg::untrustedLogin(sv.major())});
        IntegratedOutcome auth =
            acceptIntegrated(*state_.kerberos(), l.sspi, result.tdsVersion, sv, exchange);
        authError = auth.error;
        // A real server answers a token it cannot accept with 18452 and keeps the reason
        // (17806, "SSPI handshake failed") for its error log.
        if (auth.kind != IntegratedOutcome::Accepted)
            return refuse({msg::untrustedLogin(sv.major())});
        principal = auth.principal;
        loginName = windowsLoginName(principal);
        const std::optional<std::string> known = state_.windowsLogin(loginName);
        if (!known)
            return refuse({msg::loginFailed(loginName)});
        loginName = *known;
        // The server's last token goes ahead of the login's other tokens, in the same reply.
        if (!auth.finalToken.empty())
            out.sspi(auth.finalToken);
    } else if (!state_.loginValid(l.userName, l.password)) {
        return refuse({msg::loginFailed(l.userName)});
    }
    session.user = loginName;
    state_.addSession(&session);
    result.registered = true;
    std::string canonical = database;
    switch (state_.enter(session, canonical)) {
    case ServerState::EnterResult::Missing:
        return refuse({msg::cannotOpenDatabase(database), msg::loginFailed(loginName)});
    case ServerState::EnterResult::Busy:
        return refuse({msg::singleUserInUse(canonical), msg::loginFailed(loginName)});
    case ServerState::EnterResult::Ok:
        break;
    }
    const std::string size = std::to_string(result.packetSize);
    // The program name carries two NUL characters, as in the MS-TDS login example (4.4).
    const auto loginAck = [&] {
        out.loginAck(sv.version.loginAckTdsVersion(result.tdsVersion),
                     std::string_view("Microsoft SQL Server\0\0", 22), sv.version.programVersion());
    };
    out.envChange(1, canonical, "master");
    out.message(msg::changedDatabase(canonical, 2));
    if (result.tdsVersion < 0x71000000) {
        // TDS 7.0 knows no collations: it is told the character set, locale and comparison
        // style, and the packet size last (docs/stand-in-facts.md, "A TDS 7.0 login").
        out.envChange(2, "us_english", "");
        out.message(msg::changedLanguage("us_english"));
        out.envChangeCharset(collationInfo(sv.collation).charset);
        loginAck();
        out.envChange(4, size, size);
    } else {
        out.envChangeCollation();
        out.envChange(2, "us_english", "");
        out.envChange(4, size, size);
        out.message(msg::changedLanguage("us_english"));
        loginAck();
    }
    out.done(token::Done, done::Final, 0, 0);
    log_.login(session.id, loginName, l.integrated(), canonical, true, principal);
    result.ok = true;
    result.reply = out.bytes();
    return result;
}

} // namespace standin
