#include "entorno_qt.h"

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace corvane::test {

void restaura_entorno_qt() {
    // The ones the tests' Qt reads before the application starts.
    for (const char* nombre : {"QT_QPA_PLATFORM", "QT_QPA_FONTDIR"}) {
        const char* dado = std::getenv((std::string("CORVANE_") + nombre).c_str());
        if (dado && !std::getenv(nombre)) pon_entorno(nombre, dado);
    }
}

}  // namespace corvane::test
