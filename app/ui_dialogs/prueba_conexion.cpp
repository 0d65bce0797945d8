#include "ui_dialogs/prueba_conexion.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <atomic>
#include <thread>

#include "core/comun/json_util.h"
#include "net/login_http.h"
#include "platform/sistema.h"
#include "ui_dialogs/texto_json.h"
#include "ui_shell/paleta.h"

namespace corvane {

namespace {

std::atomic<int> activas{0};

ResultadoPrueba prueba(const Perfil& perfil, bool verificar_tls, int limite_ms) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(detail::envia_login(nam, perfil, limite_ms, verificar_tls, {}));
    QEventLoop bucle;
    QObject::connect(reply.get(), &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    if (!reply->isFinished()) bucle.exec();
    const QVariant estado = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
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
        const auto tok = j.is_object() ? j.find("token") : j.end();
        // Only a text token opens a session (see lee_respuesta_login).
        if (tok != j.end() && tok->is_string() && !tok->get_ref<const std::string&>().empty()) {
            const auto issi = j.find("issi");
            return ResultadoPrueba{QStringLiteral("Conexión correcta (ISSI %1)")
                                       .arg(issi == j.end() ? QString() : detail::texto_json(*issi)),
                                   VERDE};
        }
    }
    return ResultadoPrueba{QStringLiteral("El servidor respondió HTTP %1").arg(*estado), ROJO};
}

namespace detail {

void lanza_prueba(std::shared_ptr<Buzon> buzon, Perfil perfil, bool verificar_tls, int limite_ms,
                  std::function<void(const ResultadoPrueba&)> entrega) {
    ++activas;
    auto trabajo = [buzon, perfil = std::move(perfil), verificar_tls, limite_ms, entrega]() mutable {
        platform::nombrar_hilo("probar");
        const ResultadoPrueba r = prueba(perfil, verificar_tls, limite_ms);
        buzon->entrega([entrega, r] { entrega(r); });
        entrega = nullptr;
        --activas;
    };
    try {
        std::thread(std::move(trabajo)).detach();
    } catch (const std::system_error& e) {
        --activas;
        const ResultadoPrueba r = resultado_prueba(std::nullopt, {}, QString::fromLocal8Bit(e.what()));
        buzon->entrega([entrega, r] { entrega(r); });
    }
}

int pruebas_activas() {
    return activas.load();
}

}  // namespace detail

}  // namespace corvane
