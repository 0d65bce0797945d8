#pragma once

// The profile dialog's connection test: the client's login request, made on
// a short-lived worker thread "probar", turned into a status text and colour.
// It stores nothing and leaves the client alone.
//
// The worker never touches a widget. Its result goes to the user-interface
// thread (ui_shell/segundo_plano.h), so a result that arrives after the
// dialog has gone is dropped.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ajustes/config.h"

class QObject;

namespace corvane {

struct ResultadoPrueba {
    QString texto;
    QString color;
    bool operator==(const ResultadoPrueba&) const = default;
};

// The status for an answer: its HTTP status and body, or no status and the
// failure's own text.
ResultadoPrueba resultado_prueba(std::optional<int> estado, std::string_view cuerpo, const QString& error);

namespace detail {

// Starts one test of `perfil` and returns at once. `entrega` later runs on
// contexto's thread, unless contexto has been destroyed meanwhile.
void lanza_prueba(QObject* contexto, Perfil perfil, bool verificar_tls, int limite_ms,
                  std::function<void(const ResultadoPrueba&)> entrega);

// Tests whose worker thread is still running.
int pruebas_activas();

}  // namespace detail

}  // namespace corvane
