#pragma once

namespace corvane::test {

// Wine does not pass variables beginning with QT_ on to a Windows program, so
// the test run gives such a variable as CORVANE_QT_...: this sets each of
// them back under its own name, unless that one is set. Called before the
// application object is made; nothing to do on Linux, where none is given.
void restaura_entorno_qt();

}  // namespace corvane::test
