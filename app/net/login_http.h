#pragma once

// The login request to the dispatch server, shared by the client's
// connection loop and the profile dialog's connection test, so that both ask
// the server exactly the same way: POST <http_base>/api/quorlin/dispatch/auth
// with the JSON body of core/senalizacion/sesion.h, redirects never followed.

#include <QList>
#include <QSslCertificate>

#include "core/ajustes/config.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::detail {

// Posts the login of `perfil` on `nam` and returns the reply, which the
// caller owns. `limite_ms` bounds connecting and every wait for data;
// `verificar` and `autoridades` make the TLS settings of a profile that uses
// TLS (config_tls), and only of one: gathering the system's authorities
// takes seconds under Wine.
QNetworkReply* envia_login(QNetworkAccessManager& nam, const Perfil& perfil, int limite_ms, bool verificar,
                           const QList<QSslCertificate>& autoridades);

}  // namespace corvane::detail
