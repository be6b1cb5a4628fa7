#include "serveraccess/KerberosCheck.h"

#include "serveraccess/OdbcConnectionString.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace serveraccess {

namespace {

using Problem = KerberosFinding::Problem;

QString statusText(OM_uint32 code, int type) {
    QString text;
    OM_uint32 more = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc line = GSS_C_EMPTY_BUFFER;
        if (GSS_ERROR(gss_display_status(&minor, code, type, gss_mech_krb5, &more, &line)))
            break;
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromUtf8(static_cast<const char*>(line.value), qsizetype(line.length));
        gss_release_buffer(&minor, &line);
    } while (more != 0);
    return text;
}

// The mechanism's reason, or the generic one when it has none.
QString reason(OM_uint32 major, OM_uint32 minor) {
    const QString general = statusText(major, GSS_C_GSS_CODE);
    return minor == 0 ? general
                      : general + QStringLiteral(" (") + statusText(minor, GSS_C_MECH_CODE) + u')';
}

Problem problemOf(OM_uint32 major, OM_uint32 minor) {
    switch (static_cast<krb5_error_code>(minor)) {
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND:
        return Problem::NoTicket;
    case KRB5KRB_AP_ERR_TKT_EXPIRED:
        return Problem::TicketExpired;
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
        return Problem::ServiceUnknown;
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
        return Problem::KdcUnreachable;
    default:
        break;
    }
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_NO_CRED:
        return Problem::NoTicket;
    case GSS_S_CREDENTIALS_EXPIRED:
        return Problem::TicketExpired;
    default:
        return Problem::Other;
    }
}

// FreeTDS replaces a host name without a dot by the resolver's canonical name when that
// has one (src/tds/gssapi.c, tds_gss_get_auth).
QString spnHost(const QString& host) {
    if (host.contains(u'.'))
        return host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME;
    addrinfo* found = nullptr;
    QString name = host;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) == 0) {
        if (found->ai_canonname && std::strchr(found->ai_canonname, '.'))
            name = QString::fromUtf8(found->ai_canonname);
        ::freeaddrinfo(found);
    }
    return name;
}

class Credential {
  public:
    ~Credential() {
        OM_uint32 minor = 0;
        if (handle != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&minor, &handle);
    }
    gss_cred_id_t handle = GSS_C_NO_CREDENTIAL;
};

// The default credential and its owner; false with the finding filled in when there is
// none to use.
bool readCredential(Credential& credential, KerberosFinding& f) {
    gss_OID_set_desc krb5{1, const_cast<gss_OID>(gss_mech_krb5)};
    OM_uint32 minor = 0, lifetime = 0;
    OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &krb5,
                                       GSS_C_INITIATE, &credential.handle, nullptr, &lifetime);
    if (GSS_ERROR(major)) {
        f.problem = problemOf(major, minor);
        f.detail = reason(major, minor);
        return false;
    }
    gss_name_t name = GSS_C_NO_NAME;
    major = gss_inquire_cred(&minor, credential.handle, &name, &lifetime, nullptr, nullptr);
    if (!GSS_ERROR(major)) {
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        OM_uint32 ignored = 0;
        if (!GSS_ERROR(gss_display_name(&ignored, name, &text, nullptr)))
            f.clientPrincipal =
                QString::fromUtf8(static_cast<const char*>(text.value), qsizetype(text.length));
        gss_release_buffer(&ignored, &text);
    }
    // A failed inquiry (an expired ticket) may still have handed out the name.
    if (name != GSS_C_NO_NAME) {
        OM_uint32 ignored = 0;
        gss_release_name(&ignored, &name);
    }
    if (GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED || lifetime == 0) {
        f.problem = Problem::TicketExpired;
        f.detail = reason(GSS_S_CREDENTIALS_EXPIRED, 0);
        return false;
    }
    if (GSS_ERROR(major)) {
        f.problem = problemOf(major, minor);
        f.detail = reason(major, minor);
        return false;
    }
    return true;
}

// Gets (or finds cached) a ticket for the service, as the driver does first; the token
// made from it is dropped, never sent.
void checkService(const Credential& credential, KerberosFinding& f) {
    const QByteArray spn = f.servicePrincipal.toUtf8();
    gss_buffer_desc text{size_t(spn.size()), const_cast<char*>(spn.constData())};
    gss_name_t target = GSS_C_NO_NAME;
    OM_uint32 minor = 0, ignored = 0;
    OM_uint32 major = gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &target);
    if (GSS_ERROR(major)) {
        f.problem = Problem::Other;
        f.detail = reason(major, minor);
        return;
    }
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
    major = gss_init_sec_context(&minor, credential.handle, &context, target, gss_mech_krb5,
                                 GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_INTEG_FLAG, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token,
                                 nullptr, nullptr);
    if (GSS_ERROR(major)) {
        f.problem = problemOf(major, minor);
        f.detail = reason(major, minor);
    }
    gss_release_buffer(&ignored, &token);
    if (context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    gss_release_name(&ignored, &target);
}

} // namespace

KerberosFinding checkKerberosLogin(const QString& server) {
    return checkKerberosLogin(splitServer(server));
}

KerberosFinding checkKerberosLogin(const ServerParts& parts) {
    KerberosFinding f;
    if (!parts.port.isEmpty() || parts.instance.isEmpty())
        f.servicePrincipal = QStringLiteral("MSSQLSvc/%1:%2")
                                 .arg(spnHost(parts.host),
                                      parts.port.isEmpty() ? QStringLiteral("1433") : parts.port);
    Credential credential;
    if (readCredential(credential, f) && !f.servicePrincipal.isEmpty())
        checkService(credential, f);
    return f;
}

} // namespace serveraccess
