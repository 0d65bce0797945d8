#include "net/dispatch_client.h"

#include <QThread>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "core/comun/diagnostico.h"
#include "core/comun/hilos.h"
#include "net/catalogos_http.h"
#include "net/conexion.h"

namespace corvane {

DispatchClient::DispatchClient(Config& cfg, std::shared_ptr<const Reloj> reloj)
    : Senalizacion(std::move(reloj)), cfg_(cfg), cargas_(std::make_shared<detail::Cargas>(*this)) {
    pon_audio({});
}

void DispatchClient::pon_audio(DependenciasVoz deps) {
    if (hilo_activo()) throw std::logic_error("pon_audio con la conexión en marcha");
    deps.programa = [this](std::function<void()> tarea, int retraso_ms) {
        return en_red(std::move(tarea), retraso_ms);
    };
    voz_ = std::make_shared<Voz>(*this, cfg_.audio, cfg_.rec_dir(), std::move(deps));
    pon_voz(Voz::sink(voz_));
}

DispatchClient::~DispatchClient() {
    // Aborting a request ends its load at once; the wait only covers a load
    // caught between two steps.
    cargas_->suelta(std::chrono::seconds(3));
    std::unique_ptr<QThread> hilo;
    {
        std::lock_guard lock(hilo_mutex_);
        quiere_ = false;
        if (red_)
            QMetaObject::invokeMethod(
                &red_->contexto, [red = red_] { red->cierra(); }, Qt::QueuedConnection);
        hilo = std::move(hilo_);
    }
    // Every wait of the network thread is an event loop that the close above
    // ends, so this returns as soon as the open socket has been let go.
    if (hilo) hilo->wait();
    // Nothing may call back into this object once it is half destroyed.
    voz_->apaga();
}

void DispatchClient::connect(const Perfil& perfil) {
    std::lock_guard lock(hilo_mutex_);
    perfil_ = perfil;
    con_perfil_ = true;
    quiere_ = true;
    intento_ = 0;
    if (corriendo_) return;
    // A thread that ended its run is past its final wish test: it only has
    // to return.
    if (hilo_) hilo_->wait();
    corriendo_ = true;
    hilo_.reset(QThread::create([this] { _hilo(); }));
    hilo_->setObjectName("dispatch-net");
    hilo_->start();
}

void DispatchClient::disconnect() {
    std::lock_guard lock(hilo_mutex_);
    quiere_ = false;
    if (red_)
        QMetaObject::invokeMethod(
            &red_->contexto, [red = red_] { red->cierra(); }, Qt::QueuedConnection);
    _set_estado(OFFLINE);
}

void DispatchClient::_envia(Saliente item) {
    std::lock_guard envia(envia_mutex_);
    std::lock_guard lock(hilo_mutex_);
    if (!red_ || !outq_) return;
    // Posted events to one receiver keep the order in which they were posted,
    // whatever thread posted them.
    QMetaObject::invokeMethod(
        &red_->contexto,
        [red = red_, cola = outq_, item = std::move(item)]() mutable { red->recibe(cola, std::move(item)); },
        Qt::QueuedConnection);
}

bool DispatchClient::en_red(std::function<void()> tarea, int retraso_ms) {
    std::lock_guard lock(hilo_mutex_);
    if (!red_) return false;
    QObject* contexto = &red_->contexto;
    QMetaObject::invokeMethod(
        contexto,
        [contexto, tarea = std::move(tarea), retraso_ms]() mutable {
            if (retraso_ms <= 0)
                tarea();
            else
                QTimer::singleShot(retraso_ms, Qt::PreciseTimer, contexto, std::move(tarea));
        },
        Qt::QueuedConnection);
    return true;
}

void DispatchClient::carga_catalogos() {
    detail::Cargas::Peticion p;
    {
        std::lock_guard lock(hilo_mutex_);
        if (!con_perfil_) return;
        p.base = http_base(perfil_);
        p.tls = perfil_.tls;
        p.autoridades = autoridades_;
        p.limite_ms = tiempos_.catalogo_ms;
    }
    p.verificar = cfg_.audio.lee(ajuste::VERIFICAR_TLS);
    detail::Cargas::lanza(cargas_, std::move(p));
}

void DispatchClient::pon_autoridades(QList<QSslCertificate> autoridades) {
    std::lock_guard lock(hilo_mutex_);
    autoridades_ = std::move(autoridades);
}

void DispatchClient::pon_tiempos(Tiempos t) {
    std::lock_guard lock(hilo_mutex_);
    tiempos_ = t;
}

bool DispatchClient::hilo_activo() const {
    std::lock_guard lock(hilo_mutex_);
    return corriendo_;
}

Perfil DispatchClient::perfil_actual() const {
    std::lock_guard lock(hilo_mutex_);
    return perfil_;
}

void DispatchClient::estado_si_quiere(const char* estado) {
    std::lock_guard lock(hilo_mutex_);
    if (quiere_) _set_estado(estado);
}

void DispatchClient::estado_si_no_quiere(const char* estado) {
    std::lock_guard lock(hilo_mutex_);
    if (!quiere_) _set_estado(estado);
}

void DispatchClient::abandona(const std::string& texto) {
    std::lock_guard lock(hilo_mutex_);
    _set_error(texto);
    if (quiere_) {
        quiere_ = false;
        _set_estado(ERROR);
    }
}

void DispatchClient::_hilo() {
    for (;;) {
        {
            Tiempos tiempos;
            QList<QSslCertificate> autoridades;
            {
                std::lock_guard lock(hilo_mutex_);
                tiempos = tiempos_;
                autoridades = autoridades_;
            }
            detail::Red red(*this, tiempos, autoridades);
            {
                std::lock_guard lock(hilo_mutex_);
                red_ = &red;
            }
            // The loop's own voice clean-up was skipped: the microphone and
            // the speaker close, and the reception and the call are cleared.
            auto limpia = [this] {
                try {
                    _limpia_audio();
                } catch (...) {
                    anota_fallo("red.limpia_audio");
                }
            };
            // A failure in a handler of this thread's event loops ends the
            // connection here instead of reaching the application.
            ManejoFallos manejo([&red](std::exception_ptr e) { red.falla(std::move(e)); });
            try {
                red.bucle();
            } catch (const std::exception& e) {
                anota_fallo("red.bucle");
                limpia();
                abandona(std::string("fallo inesperado de la conexión: ") + e.what());
            } catch (...) {
                anota_fallo("red.bucle");
                limpia();
                abandona("fallo inesperado de la conexión");
            }
            // From here `_envia` drops everything.
            std::lock_guard lock(hilo_mutex_);
            red_ = nullptr;
        }
        std::lock_guard lock(hilo_mutex_);
        if (!quiere_) {
            corriendo_ = false;
            return;
        }
    }
}

}  // namespace corvane
