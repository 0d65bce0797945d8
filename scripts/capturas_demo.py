#!/usr/bin/env python3
"""Pictures of the whole console from the live demo, for the README.

    ./scripts/capturas_demo.py [--ancho 1000] [--salida docs/capturas]

Starts a private X server, corvane-sim playing the demo scenario and the
console connected to it (a data folder of its own, legal notice accepted),
then, as the scenario goes on, clicks its tabs as a person would and saves:
    demo_recibiendo.png   the radio view while a unit talks
    demo_privada.png      the private view in the unit's call, answered by a click
    demo_sds.png          the SDS view with the scenario's message opened from its list
    demo_mapa.png         the unit map window
    demo_ajustes.png      the settings window
Needs a release build (./scripts/run.sh once, or cmake --build build/release)
and xvfb, xdotool and imagemagick. Takes about a minute and a half.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RAIZ = Path(__file__).resolve().parent.parent
BIN = RAIZ / "build" / "release" / "bin"

# Photograph coordinates: the window shows (CX0, CY0) onwards at width/BASE_W.
CX0, CY0, BASE_W = 98, 74, 1159
PESTANAS_Y = 521
PESTANAS_X = {"sds": 495.2, "privada": 588.0, "mapa": 680.8, "ajustes": 773.6}
CONTESTAR = (552, 407)   # the private view's answer button
PRIMER_SDS = (585, 429)  # the newest message of the SDS view's list


def falla(texto):
    print(f"capturas_demo: {texto}", file=sys.stderr)
    sys.exit(1)


class Demo:
    def __init__(self, dir_, ancho):
        self.dir = Path(dir_)
        self.ancho = ancho
        self.procesos = []
        self.entorno = dict(os.environ)
        self.eventos = self.dir / "simulador.log"

    def arranca(self):
        pantalla = next(f":{n}" for n in range(140, 200) if not Path(f"/tmp/.X11-unix/X{n}").exists())
        self.lanza(["Xvfb", pantalla, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"])
        self.entorno["DISPLAY"] = pantalla
        self.espera(lambda: Path(f"/tmp/.X11-unix/X{pantalla[1:]}").exists(), 10, "Xvfb no arrancó")

        datos = self.dir / "Corvane"
        datos.mkdir()
        log = open(self.eventos, "w")
        self.lanza([str(BIN / "corvane-sim"), "--puerto", "0", "--usuarios", str(RAIZ / "tools/sim/usuarios.json"),
                    "--escenario", str(RAIZ / "tools/sim/demo/escenario.json"), "--datos-demo", str(datos)],
                   stdout=log)
        self.espera(lambda: self.evento(lambda e: e.get("evento") == "escuchando"), 30, "corvane-sim no escucha")

        # The notice was read by whoever runs this; the window at a known size.
        cfg_ruta = datos / "config.json"
        cfg = json.loads(cfg_ruta.read_text(encoding="utf-8"))
        audio = cfg.setdefault("audio", {})
        audio["legal_ok"] = True
        # A position of its own: the map shows "YO" and asks nothing on opening.
        audio["gps_lat"], audio["gps_lon"] = 39.4699, -0.3763
        cfg["ventana"] = {"ancho": self.ancho, "x": 0, "y": 0}
        cfg_ruta.write_text(json.dumps(cfg, ensure_ascii=False), encoding="utf-8")

        entorno = dict(self.entorno, APPDATA=str(self.dir))
        self.lanza([str(BIN / "corvane")], env=entorno)
        self.consola = self.ventana("Corvane", 60)
        self.espera(lambda: self.evento(lambda e: e.get("evento") == "ws_abierto"), 30, "la consola no conectó")

    def lanza(self, orden, **kw):
        kw.setdefault("env", self.entorno)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        self.procesos.append(subprocess.Popen(orden, **kw))

    def para(self):
        for p in reversed(self.procesos):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()

    def evento(self, pred):
        try:
            lineas = self.eventos.read_text(encoding="utf-8").splitlines()
        except OSError:
            return False
        for l in lineas:
            try:
                if pred(json.loads(l)):
                    return True
            except ValueError:
                pass
        return False

    @staticmethod
    def espera(cond, segundos, texto):
        fin = time.monotonic() + segundos
        while time.monotonic() < fin:
            if cond():
                return
            time.sleep(0.2)
        falla(texto)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.entorno, capture_output=True, text=True,
                              timeout=20).stdout

    def ventana(self, titulo, segundos=20):
        ids = []
        self.espera(lambda: ids.extend(self.xdo("search", "--onlyvisible", "--name", f"^{titulo}$").split()) or ids,
                    segundos, f"no aparece la ventana «{titulo}»")
        return ids[0]

    def geometria(self, id_):
        g = dict(re.findall(r"(\w+)=(\d+)", self.xdo("getwindowgeometry", "--shell", id_)))
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def punto(self, x, y):
        """Clicks a point of the radio photograph."""
        vx, vy, w, _ = self.geometria(self.consola)
        sc = w / BASE_W
        self.xdo("mousemove", "--sync", str(vx + round((x - CX0) * sc)), str(vy + round((y - CY0) * sc)),
                 "click", "1")
        time.sleep(1.0)

    def pestana(self, nombre):
        self.punto(PESTANAS_X[nombre], PESTANAS_Y)

    def foto(self, id_, ruta):
        """The window as the screen shows it, with whatever lies over it."""
        time.sleep(0.6)  # a repaint or two of the 200 ms refresh
        x, y, w, h = self.geometria(id_)
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", str(ruta)],
                       env=self.entorno, check=True, timeout=30)
        print(ruta)

    def aparta(self, id_):
        """Moves a window below the console, where it hides none of it."""
        _, _, _, h = self.geometria(self.consola)
        self.xdo("windowmove", "--sync", id_, "0", str(h + 40))
        time.sleep(0.5)

    def guion(self, paso, segundos, **campos):
        def cond(e):
            return e.get("evento") == "guion" and e.get("paso") == paso and "omitido" not in e and all(
                e.get(k) == v for k, v in campos.items())
        self.espera(lambda: self.evento(cond), segundos, f"el escenario no llegó a «{paso}»")


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--ancho", type=int, default=1000)
    a.add_argument("--salida", default=str(RAIZ / "docs" / "capturas"))
    o = a.parse_args()
    for p in ("corvane", "corvane-sim"):
        if not (BIN / p).exists():
            falla(f"falta {BIN / p}: compila antes (./scripts/run.sh o cmake --build build/release)")
    salida = Path(o.salida)
    salida.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="corvane-demo-") as dir_:
        d = Demo(dir_, o.ancho)
        try:
            d.arranca()
            d.espera(lambda: d.evento(lambda e: e.get("evento") == "hablar"), 30, "nadie habla en la demo")
            time.sleep(1.5)  # the name, the group and the meter are up
            d.foto(d.consola, salida / "demo_recibiendo.png")

            # The unit's call brings the private view up; answered, it talks.
            d.guion("llamada", 90, fase="ofrecida")
            time.sleep(1.0)
            d.punto(*CONTESTAR)
            d.guion("llamada", 20, fase="contestada")
            time.sleep(2.0)
            d.foto(d.consola, salida / "demo_privada.png")
            d.guion("llamada", 60, fase="fin")
            time.sleep(3.5)  # the radio view comes back 2.5 s after the call

            # The scenario's message, in the list and opened from it.
            d.pestana("sds")
            d.punto(*PRIMER_SDS)
            d.foto(d.consola, salida / "demo_sds.png")
            d.pestana("sds")

            d.pestana("mapa")
            mapa = d.ventana("Mapa de unidades")
            time.sleep(2.0)  # the units' positions arrive
            d.foto(mapa, salida / "demo_mapa.png")
            d.aparta(mapa)
            d.pestana("ajustes")
            d.foto(d.ventana("Ajustes"), salida / "demo_ajustes.png")
        finally:
            d.para()


if __name__ == "__main__":
    main()
