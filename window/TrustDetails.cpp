#include "window/TrustDetails.h"

namespace window {

namespace details {

namespace {

QString describe(const serveraccess::ServerCertificate& c) {
    return QStringLiteral("  SHA-256 指纹: %1\n  主题: %2\n  有效期: %3 至 %4")
        .arg(c.fingerprint, c.subject, c.notBefore, c.notAfter);
}

} // namespace

QString certificateRefused(const serveraccess::CertificateRefused& refused) {
    using Why = serveraccess::CertificateRefused::Why;
    QString out;
    switch (refused.why()) {
    case Why::ChangedCertificate:
        out = QStringLiteral("服务器 %1 出示的证书与第一次连接时记录的不同。可能是服务器更换了"
                             "证书, 也可能有人在网络中冒充这台服务器。没有发送登录信息 (密码)。")
                  .arg(refused.server());
        break;
    case Why::Downgrade:
        out = QStringLiteral("服务器 %1 记录为支持加密 (TLS), 这次却声称不支持加密。这通常是有人"
                             "在网络中拦截并篡改了连接。没有发送登录信息 (密码)。")
                  .arg(refused.server());
        break;
    case Why::Untrusted:
        out = QStringLiteral("服务器 %1 的证书不是由受信任的证书颁发机构签发的, 或没有写明这个"
                             "服务器名。没有发送登录信息 (密码)。")
                  .arg(refused.server());
        break;
    }
    if (refused.recorded())
        out += QStringLiteral("\n\n记录的证书:\n") + describe(*refused.recorded());
    if (refused.presented())
        out += QStringLiteral("\n\n服务器现在出示的证书:\n") + describe(*refused.presented());
    else if (refused.why() == Why::Downgrade)
        out += QStringLiteral("\n\n服务器现在没有出示证书。");
    if (refused.presented())
        out += QStringLiteral("\n\n请先与服务器的管理员核对新证书的 SHA-256 指纹; 确认无误后再接受"
                              "新证书, 以后的连接将只信任它。");
    else
        out += QStringLiteral("\n\n请与服务器的管理员联系, 确认服务器的加密设置。");
    return out;
}

QString trustNote(const serveraccess::TrustOutcome& outcome) {
    using Kind = serveraccess::TrustOutcome::Kind;
    switch (outcome.kind) {
    case Kind::FirstUse:
        if (outcome.certificate)
            return QStringLiteral("第一次连接服务器 %1: 已记录它的证书, 以后的连接只信任这个证书。"
                                  "\n")
                       .arg(outcome.server) +
                   describe(*outcome.certificate);
        break;
    case Kind::NoTls:
        return QStringLiteral("警告: 服务器 %1 不支持加密 (TLS), 登录信息 (包括密码) 和所有数据都"
                              "以明文在网络上传输。")
            .arg(outcome.server);
    case Kind::Pinned:
    case Kind::CaVerified:
    case Kind::Unprobed:
        break;
    }
    return QString();
}

} // namespace details

} // namespace window
