/*
 * Posts the dispatch server's login and hands back the reply unread for the caller to own; TLS
 * settings are built only for a TLS profile.
 */
#include "net/login_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "core/senalizacion/sesion.h"
#include "net/peticiones_http.h"

namespace corvane::detail {

QNetworkReply* envia_login(QNetworkAccessManager& nam, const Perfil& perfil, int limite_ms, bool verificar,
                           const QList<QSslCertificate>& autoridades) {
    QNetworkRequest req(QUrl(QString::fromStdString(http_base(perfil) + RUTA_LOGIN)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // With manual redirects a redirect answer arrives as the reply itself, so the login never
    // reaches another address.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An inactivity limit: it covers connecting and every wait for data.
    req.setTransferTimeout(limite_ms);
    if (perfil.tls) req.setSslConfiguration(config_tls(verificar, autoridades));
    return nam.post(req, QByteArray::fromStdString(cuerpo_login(perfil)));
}

}  // namespace corvane::detail
