#!/usr/bin/env python3
"""Pictures of the user guide (docs/guia/imagenes) from the live demo.

    ./scripts/capturas_guia.py [--ancho 1000] [--salida docs/guia/imagenes] [--bin build/release/bin]

Like capturas_demo.py: a private X server, corvane-sim playing the demo
scenario and the console on a data folder of its own. The console is started
three times, as a new user would meet it: with the legal notice not yet
accepted (aviso_legal.png), with the demo profile lacking its password
(perfil.png), and then accepted and complete, connected while the scenario's
first round plays: the connection and recorder menus, the radio view while a
unit talks, a private call answered, the SDS view with a message opened from
its list, the map, each tab of the settings window and the scenario's
emergency, in the order the scenario brings them. Takes about three minutes.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import capturas_demo as demo  # noqa: E402

BOTON_VERDE = (172, 225)     # the connection menu
GRABADORA = (1181, 422)      # the recorder menu
CUERPO = (640, 95)           # the radio's body above its screen: a click there does nothing
PESTANAS_AJUSTES = ["ajustes_audio", "ajustes_red", "ajustes_ptt", "ajustes_ubicacion", "ajustes_nombres",
                    "ajustes_acerca"]


class Guia(demo.Demo):
    def prepara(self):
        """The X server and the simulator; the console comes later."""
        # Xvfb picks a free display itself and names it once it answers.
        lectura, escritura = os.pipe()
        self.procesos.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(escritura), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=(escritura,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        os.close(escritura)
        with os.fdopen(lectura) as f:
            numero = f.readline().strip()
        if not numero:
            demo.falla("Xvfb no arrancó")
        self.entorno["DISPLAY"] = f":{numero}"
        self.datos = self.dir / "Corvane"
        self.datos.mkdir()
        log = open(self.eventos, "w")
        self.lanza([str(demo.BIN / "corvane-sim"), "--puerto", "0", "--usuarios",
                    str(demo.RAIZ / "tools/sim/usuarios.json"), "--escenario",
                    str(demo.RAIZ / "tools/sim/demo/escenario.json"), "--datos-demo", str(self.datos)],
                   stdout=log)
        self.espera(lambda: self.evento(lambda e: e.get("evento") == "escuchando"), 30, "corvane-sim no escucha")
        # ALSA's null device for sound: no card here, and no notice about it
        # in the pictures' log.
        alsa = Path("/usr/share/alsa/alsa.conf")
        if alsa.exists():
            self.entorno["ALSA_CONFIG_PATH"] = f"{alsa}:{demo.RAIZ / 'tests/sonido/alsa_null.conf'}"
        self.cfg_ruta = self.datos / "config.json"
        self.cfg_demo = json.loads(self.cfg_ruta.read_text(encoding="utf-8"))

    def arranca_consola(self, legal, con_clave):
        """Starts the console on the demo's settings, with or without the
        notice accepted and the profile's password."""
        cfg = json.loads(json.dumps(self.cfg_demo))
        audio = cfg.setdefault("audio", {})
        audio["legal_ok"] = legal
        audio["gps_lat"], audio["gps_lon"] = 39.4699, -0.3763
        # Every reception recorded: the log shows its replay marks.
        audio["grabar"] = True
        audio["grabar_modo"] = "todo"
        if not con_clave:
            for p in cfg.get("perfiles", []):
                p["password"] = ""
        cfg["ventana"] = {"ancho": self.ancho, "x": 0, "y": 0}
        self.cfg_ruta.write_text(json.dumps(cfg, ensure_ascii=False), encoding="utf-8")
        self.lanza([str(demo.BIN / "corvane")], env=dict(self.entorno, APPDATA=str(self.dir)))
        self.proceso_consola = self.procesos[-1]
        self.consola = self.ventana("Corvane", 60)

    def cierra_consola(self):
        self.proceso_consola.terminate()
        try:
            self.proceso_consola.wait(10)
        except Exception:
            self.proceso_consola.kill()
        self.procesos.remove(self.proceso_consola)
        time.sleep(0.5)

    def foto_ancha(self, ruta, extra):
        """The console with `extra` pixels more on its right, where a menu
        opened at its right edge falls."""
        time.sleep(0.6)
        x, y, w, h = self.geometria(self.consola)
        subprocess.run(["import", "-window", "root", "-crop", f"{w + extra}x{h}+{x}+{y}", "+repage", str(ruta)],
                       env=self.entorno, check=True, timeout=30)
        print(ruta)

    def cierra_popup(self):
        """A right-click on the heading of the SDS pop-up, over the console's
        top right corner."""
        x, y, w, _ = self.geometria(self.consola)
        self.xdo("mousemove", "--sync", str(x + round(w * 0.78)), str(y + round(w * 0.045)), "click", "3")
        time.sleep(0.5)

    def cuenta(self, pred):
        try:
            lineas = self.eventos.read_text(encoding="utf-8").splitlines()
        except OSError:
            return 0
        n = 0
        for linea in lineas:
            try:
                n += bool(pred(json.loads(linea)))
            except ValueError:
                pass
        return n

    def tecla(self, *teclas):
        for t in teclas:
            self.xdo("key", t)
            time.sleep(0.3)


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--ancho", type=int, default=1000)
    a.add_argument("--salida", default=str(demo.RAIZ / "docs" / "guia" / "imagenes"))
    a.add_argument("--bin", default=str(demo.BIN))
    o = a.parse_args()
    demo.BIN = Path(o.bin).resolve()
    for p in ("corvane", "corvane-sim"):
        if not (demo.BIN / p).exists():
            demo.falla(f"falta {demo.BIN / p}: compila antes (./scripts/run.sh o cmake --build build/release)")
    salida = Path(o.salida)
    salida.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="corvane-guia-") as dir_:
        d = Guia(dir_, o.ancho)
        try:
            d.prepara()

            # First start: the notice, 400 ms after the window.
            d.arranca_consola(legal=False, con_clave=True)
            d.foto(d.ventana("Aviso legal"), salida / "aviso_legal.png")
            d.cierra_consola()

            # Accepted, but the profile lacks its password: the profile dialog.
            d.arranca_consola(legal=True, con_clave=False)
            d.foto(d.ventana("Conexión al servidor TETRA"), salida / "perfil.png")
            d.cierra_consola()

            # Complete: it connects, and the scenario's first round begins.
            d.arranca_consola(legal=True, con_clave=True)
            d.espera(lambda: d.evento(lambda e: e.get("evento") == "ws_abierto"), 30, "la consola no conectó")
            time.sleep(2.0)
            d.punto(*BOTON_VERDE)
            d.foto(d.consola, salida / "menu_conexion.png")
            d.punto(*CUERPO)  # a click beside a menu closes it
            d.punto(*GRABADORA)
            d.foto_ancha(salida / "grabadora.png", 260)
            d.punto(*CUERPO)

            # The round's third talk: the log holds two recorded ones.
            d.espera(lambda: d.cuenta(lambda e: e.get("evento") == "hablar") >= 3, 60, "no hablan tres unidades")
            time.sleep(2.0)
            d.foto(d.consola, salida / "radio.png")

            d.guion("llamada", 60, fase="ofrecida")
            time.sleep(1.0)
            d.punto(*demo.CONTESTAR)
            d.guion("llamada", 20, fase="contestada")
            time.sleep(2.0)
            d.foto(d.consola, salida / "privada.png")
            d.guion("llamada", 60, fase="fin")
            time.sleep(3.5)

            # The scenario's first message, opened from the SDS view's list.
            d.pestana("sds")
            d.punto(*demo.PRIMER_SDS)
            d.foto(d.consola, salida / "sds.png")
            d.cierra_popup()
            d.pestana("sds")

            d.pestana("mapa")
            mapa = d.ventana("Mapa de unidades")
            time.sleep(2.0)
            d.foto(mapa, salida / "mapa.png")
            d.aparta(mapa)

            d.pestana("ajustes")
            ajustes = d.ventana("Ajustes")
            d.xdo("windowfocus", "--sync", ajustes)
            for i, nombre in enumerate(PESTANAS_AJUSTES):
                if i:
                    d.tecla("ctrl+Tab")
                d.foto(ajustes, salida / f"{nombre}.png")
            d.aparta(ajustes)

            d.guion("emergencia", 90, on=True)
            time.sleep(2.0)
            d.foto(d.consola, salida / "emergencia.png")
        finally:
            d.para()


if __name__ == "__main__":
    main()
