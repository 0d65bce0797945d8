/*
 * Checks the portable parts of the platform layer: a throw from deep recursion is traced to its
 * function with the runtime's throw entry left out, the current stack names the running test, the
 * brand fonts come in a fixed order, and a volume step with no window does nothing while
 * VolumenFake counts ups, downs and the last window.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/fuentes.h"
#include "platform/traza.h"
#include "platform/volumen.h"

namespace cp = corvane::platform;

// Exported (not in an anonymous namespace) so that the trace can name it.
[[gnu::noinline]] void lanza_desde_lo_hondo(int n);
void lanza_desde_lo_hondo(int n) {
    // With n = 3 there are four nested calls of this function above the throw.
    if (n > 0) return lanza_desde_lo_hondo(n - 1);
    std::vector<int> v;
    (void)v.at(3);  // thrown inside the C++ runtime, not in this file
}

TEST(Traza, LanzamientoRegistradoConSuFuncion) {
    std::string traza, tipo;
    try {
        lanza_desde_lo_hondo(3);
    } catch (const std::exception&) {
        traza = cp::traza_excepcion();
        tipo = cp::tipo_excepcion_actual();
    }
    EXPECT_EQ(tipo, "std::out_of_range");
    EXPECT_NE(traza.find("lanza_desde_lo_hondo(int)"), std::string::npos) << traza;
    EXPECT_EQ(traza.find("__cxa_throw"), std::string::npos) << traza;
    // Outside a handler the type is empty.
    EXPECT_EQ(cp::tipo_excepcion_actual(), "");
}

TEST(Traza, PilaActual) {
    const std::string t = cp::traza_actual();
    // gtest's TEST macro puts the body in a class named Traza_PilaActual_Test.
    EXPECT_NE(t.find("Traza_PilaActual"), std::string::npos) << t;
    EXPECT_NE(t.find("  #0 "), std::string::npos);
}

TEST(FuentesMarca, LiberationNegritaCursivaPrimero) {
    const auto f = cp::fuentes_marca();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.front().filename(), "LiberationSans-BoldItalic.ttf");
    EXPECT_EQ(f.back().filename(), "LiberationSans-Bold.ttf");
}

// No sound card here: the step must simply do nothing.
TEST(Volumen, SinMezcladorNoFalla) {
    auto v = cp::volumen_sistema();
    v->paso(0, true);
    v->paso(0, false);
    cp::VolumenFake fake;
    fake.paso(42, true);
    fake.paso(42, false);
    fake.paso(42, true);
    // Three steps: two up and one down.
    EXPECT_EQ(fake.subidas, 2);
    EXPECT_EQ(fake.bajadas, 1);
    EXPECT_EQ(fake.ultima_ventana, 42u);
}
