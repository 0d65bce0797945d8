#pragma once

// The legal notice that every front-end asks the operator to accept once
// (the setting legal_ok) before it connects to the network.

namespace corvane {

inline constexpr char LEGAL[] =
    "AVISO LEGAL — USO EXCLUSIVO DE RADIOAFICIONADOS\n"
    "\n"
    "Este software está destinado ÚNICAMENTE a radioaficionados con licencia en vigor y a su uso en la red "
    "experimental QUORLIN EA.\n"
    "\n"
    "No es un producto profesional ni está homologado para servicios de emergencia, seguridad, protección "
    "civil, "
    "industriales ni comerciales, y no debe emplearse para ninguno de esos fines ni en redes ajenas.\n"
    "\n"
    "El usuario es el único responsable del cumplimiento de la normativa de radioaficionado y de "
    "telecomunicaciones que le sea aplicable, así como del uso que haga de sus credenciales. El software se "
    "entrega SIN NINGUNA GARANTÍA.";

}  // namespace corvane
