/*
 * Turns the client's login request, made with a profile's settings, into a status text and colour.
 * lanza_prueba counts the test in activas and hands prueba to en_segundo_plano. On the worker,
 * prueba sends the request and blocks on its own event loop until the reply ends. resultado_prueba
 * then sorts the HTTP status and body into a message. If the worker cannot start, a "could not
 * connect" result is still delivered, queued on contexto's thread.
 */
#include "ui_dialogs/prueba_conexion.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <atomic>

#include "core/comun/json_util.h"
#include "net/login_http.h"
#include "ui_dialogs/texto_json.h"
#include "ui_shell/paleta.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

namespace {

// Tests whose worker lambda still holds a Cuenta; read by pruebas_activas.
std::atomic<int> activas{0};

ResultadoPrueba prueba(const Perfil& perfil, bool verificar_tls, int limite_ms) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(detail::envia_login(nam, perfil, limite_ms, verificar_tls, {}));
    QEventLoop bucle;
    QObject::connect(reply.get(), &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    // The reply may have finished before the connection was made, so the loop runs only when it
    // hasn't; otherwise it would wait for a signal already sent.
    if (!reply->isFinished()) bucle.exec();
    const QVariant estado = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With no HTTP status the server never answered, so the network error's own text is shown.
    if (!estado.isValid()) return resultado_prueba(std::nullopt, {}, reply->errorString());
    const QByteArray cuerpo = reply->readAll();
    return resultado_prueba(estado.toInt(), std::string_view(cuerpo.constData(), size_t(cuerpo.size())), {});
}

}  // namespace

ResultadoPrueba resultado_prueba(std::optional<int> estado, std::string_view cuerpo, const QString& error) {
    auto sin_conexion = [](const QString& e) {
        return ResultadoPrueba{QStringLiteral("No se pudo conectar: %1").arg(e), ROJO};
    };
    if (!estado) return sin_conexion(error);
    if (*estado == 401 || *estado == 403)
        return ResultadoPrueba{QStringLiteral("Usuario o contraseña incorrectos"), ROJO};
    if (*estado == 200) {
        Json j;
        try {
            j = Json::parse(cuerpo.begin(), cuerpo.end());
        } catch (const Json::exception& e) {
            return sin_conexion(QString::fromStdString(e.what()));
        }
        // A body that parses but is not an object, such as an array, counts as having no token.
        const auto tok = j.is_object() ? j.find("token") : j.end();
        // Only a text token opens a session (see lee_respuesta_login).
        if (tok != j.end() && tok->is_string() && !tok->get_ref<const std::string&>().empty()) {
            const auto issi = j.find("issi");
            return ResultadoPrueba{QStringLiteral("Conexión correcta (ISSI %1)")
                                       .arg(issi == j.end() ? QString() : detail::texto_json(*issi)),
                                   VERDE};
        }
    }
    // Also reached for a 200 without a usable token, which gives "El servidor respondió HTTP 200".
    return ResultadoPrueba{QStringLiteral("El servidor respondió HTTP %1").arg(*estado), ROJO};
}

namespace detail {

void lanza_prueba(QObject* contexto, Perfil perfil, bool verificar_tls, int limite_ms,
                  std::function<void(const ResultadoPrueba&)> entrega) {
    // Raised before launching, so pruebas_activas counts the test at once.
    ++activas;
    // Counted down however the work ends.
    struct Cuenta {
        ~Cuenta() { --activas; }
    };
    const bool lanzada = en_segundo_plano(
        contexto, "probar",
        [perfil = std::move(perfil), verificar_tls, limite_ms, cuenta = std::make_shared<Cuenta>()] {
            return prueba(perfil, verificar_tls, limite_ms);
        },
        [entrega](const ResultadoPrueba& r) { entrega(r); });
    if (!lanzada) {
        const ResultadoPrueba r =
            resultado_prueba(std::nullopt, {}, QStringLiteral("no se pudo iniciar la prueba"));
        // Queued, so entrega runs after lanza_prueba returns, just as it would after a real test.
        QMetaObject::invokeMethod(contexto, [entrega, r] { entrega(r); }, Qt::QueuedConnection);
    }
}

int pruebas_activas() {
    return activas.load();
}

}  // namespace detail

}  // namespace corvane
