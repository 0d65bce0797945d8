#pragma once

// The simulator's network and port on a thread of their own, for benchmarks
// that time a real client against it on 127.0.0.1. The subclass is the
// network's group relay: it grants push-to-talk and sees each speech frame
// read. It starts the thread at the end of its constructor and stops it at
// the start of its destructor, so the thread never sees it half made.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "red.h"
#include "servidor.h"

namespace corvane::bench {

// The program's one application object, made on first use: the server's
// thread runs Qt's event loop.
inline QCoreApplication& aplicacion_sin_ventanas() {
    static int argc = 1;
    static char nombre[] = "bench";
    static char* argv[] = {nombre, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

class ServidorEnHilo : public sim::RelayVoz {
public:
    ~ServidorEnHilo() override { para(); }
    int puerto() const { return puerto_; }

protected:
    // One user, number `issi` with password `clave`; `al_terminar` runs on
    // the thread once its loop has ended, while the network still exists.
    void arranca(int64_t issi, const std::string& clave, const sim::Servidor::Opciones& opciones,
                 std::function<void()> al_terminar = {}) {
        aplicacion_sin_ventanas();
        std::promise<int> puerto;
        auto listo = puerto.get_future();
        hilo_.reset(QThread::create([this, &puerto, issi, clave, opciones, al_terminar] {
            sim::Usuario u;
            u.usuario = std::to_string(issi);
            u.password = clave;
            u.issi = issi;
            sim::Red red({u}, sim::Escenario{}, std::nullopt);
            red.pon_relay(this);
            sim::Servidor servidor(red, {});
            QString error;
            if (!servidor.escucha(opciones, error)) {
                puerto.set_value(0);
                return;
            }
            QEventLoop bucle;
            bucle_ = &bucle;
            red_ = &red;
            puerto.set_value(servidor.puerto());
            bucle.exec();
            if (al_terminar) al_terminar();
        }));
        hilo_->start();
        puerto_ = listo.get();
    }

    void para() {
        if (!hilo_) return;
        if (bucle_) QMetaObject::invokeMethod(bucle_, &QEventLoop::quit, Qt::QueuedConnection);
        hilo_->wait();
        hilo_.reset();
    }

    // Only for work handed to the thread (through bucle_).
    QEventLoop* bucle_ = nullptr;
    sim::Red* red_ = nullptr;

private:
    std::unique_ptr<QThread> hilo_;
    int puerto_ = 0;
};

}  // namespace corvane::bench
