#pragma once

// The connection-profile dialog: edits the selected profile, makes a new one
// or deletes the one being edited, and tests a login without saving. Nothing
// reaches the settings store before "Guardar" or "Borrar perfil".

#include <QString>
#include <cstdint>
#include <optional>

class QWidget;

namespace corvane {

class Config;

// Modal: true when a profile was saved or deleted. `primera` is the first-use
// call, which offers no "Cancelar"; `nuevo` makes a new profile instead of
// editing the selected one.
bool dialogo_perfil(QWidget* root, Config& cfg, bool primera = false, bool nuevo = false);

namespace detail {

// The port field: a decimal whole number, blanks around it allowed; the
// default port when empty; nothing when it is not a number.
std::optional<int64_t> lee_puerto(const QString& texto);

}  // namespace detail

}  // namespace corvane
