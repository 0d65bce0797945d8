#!/usr/bin/env python3
"""What the real console costs, measured from outside.

    ./scripts/mide_consola.py [--segundos 60] [--arranques 10]

Starts a private X server and corvane-sim, then the release build of the
console with a stored profile (legal notice accepted) and prints:
    arranque   exec to the window mapped on the X server (median and worst
               of --arranques starts), and to connected
    reposo     the console's CPU over --segundos, connected, nothing happening
    recibiendo the same while a unit talks on a listened group the whole time
               (CPU as % of one core; resident memory at the end)
Needs a release build (./scripts/run.sh once, or cmake --build build/release)
and xvfb, xdotool and x11-utils (xev).
"""

import argparse
import json
import os
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from capturas_demo import BIN, RAIZ, Demo, falla  # noqa: E402


def cpu_y_memoria(pid):
    with open(f"/proc/{pid}/stat") as f:
        campos = f.read().rsplit(")", 1)[1].split()
    cpu = (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for linea in f:
            if linea.startswith("VmRSS:"):
                rss = int(linea.split()[1])
    return cpu, rss


def escribe_voz(ruta, segundos):
    """A steady tone with a slow swell, like speech on a meter."""
    import math
    with wave.open(str(ruta), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        n = int(segundos * 8000)
        w.writeframes(b"".join(
            struct.pack("<h", int(8000 * (0.6 + 0.4 * math.sin(i / 4000)) * math.sin(i * 2 * math.pi * 440 / 8000)))
            for i in range(n)))


class Medida(Demo):
    """The demo's set-up with a quiet scenario: the same profile and groups,
    no scripted traffic, no moving units."""

    def __init__(self, dir_):
        super().__init__(dir_, 1000)
        self.sim = None

    def prepara(self):
        pantalla = next(f":{n}" for n in range(140, 200) if not Path(f"/tmp/.X11-unix/X{n}").exists())
        self.lanza(["Xvfb", pantalla, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"])
        self.entorno["DISPLAY"] = pantalla
        self.espera(lambda: Path(f"/tmp/.X11-unix/X{pantalla[1:]}").exists(), 10, "Xvfb no arrancó")

        escenario = json.loads((RAIZ / "tools/sim/demo/escenario.json").read_text(encoding="utf-8"))
        escenario["guion"] = {"ciclo": 3600, "paso_gps": 86400, "pasos": []}
        ruta_esc = self.dir / "quieto.json"
        ruta_esc.write_text(json.dumps(escenario), encoding="utf-8")

        self.datos = self.dir / "Corvane"
        self.datos.mkdir()
        log = open(self.eventos, "w")
        self.sim = subprocess.Popen(
            [str(BIN / "corvane-sim"), "--puerto", "0", "--usuarios", str(RAIZ / "tools/sim/usuarios.json"),
             "--escenario", str(ruta_esc), "--voces", str(RAIZ / "tools/sim/demo"),
             "--datos-demo", str(self.datos), "--control"],
            env=self.entorno, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.DEVNULL, cwd=self.dir)
        self.procesos.append(self.sim)
        self.espera(lambda: self.evento(lambda e: e.get("evento") == "escuchando"), 30, "corvane-sim no escucha")

        cfg_ruta = self.datos / "config.json"
        cfg = json.loads(cfg_ruta.read_text(encoding="utf-8"))
        cfg.setdefault("audio", {})["legal_ok"] = True
        cfg["ventana"] = {"ancho": self.ancho, "x": 0, "y": 0}
        cfg_ruta.write_text(json.dumps(cfg, ensure_ascii=False), encoding="utf-8")

    def orden(self, obj):
        self.sim.stdin.write((json.dumps(obj) + "\n").encode())
        self.sim.stdin.flush()

    def cuenta(self, nombre):
        try:
            lineas = self.eventos.read_text(encoding="utf-8").splitlines()
        except OSError:
            return 0
        n = 0
        for l in lineas:
            try:
                n += json.loads(l).get("evento") == nombre
            except ValueError:
                pass
        return n

    def arranque(self):
        """Seconds from exec to the console's window mapped, and to connected."""
        # xev on the root window prints each new top-level window's map as it happens.
        xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=self.entorno,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        time.sleep(0.3)
        abiertos = self.cuenta("ws_abierto")
        t0 = time.monotonic()
        p = subprocess.Popen([str(BIN / "corvane")], env=dict(self.entorno, APPDATA=str(self.dir)),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapeada = None
        resto = b""
        while mapeada is None and time.monotonic() - t0 < 30:
            listo, _, _ = select.select([xev.stdout], [], [], 0.5)
            if listo:
                trozo = os.read(xev.stdout.fileno(), 65536)
                resto += trozo
                if b"MapNotify" in resto:
                    mapeada = time.monotonic() - t0
        xev.kill()
        xev.wait()
        if mapeada is None:
            p.kill()
            falla("la ventana de la consola no apareció")
        self.espera(lambda: self.cuenta("ws_abierto") > abiertos, 30, "la consola no conectó")
        conectada = time.monotonic() - t0
        return p, mapeada, conectada

    @staticmethod
    def cierra(p):
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def cpu(self, p, segundos):
        c0, _ = cpu_y_memoria(p.pid)
        time.sleep(segundos)
        c1, rss = cpu_y_memoria(p.pid)
        return 100.0 * (c1 - c0) / segundos, rss / 1024


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--segundos", type=float, default=60)
    a.add_argument("--arranques", type=int, default=10)
    o = a.parse_args()
    for p in ("corvane", "corvane-sim"):
        if not (BIN / p).exists():
            falla(f"falta {BIN / p}: compila antes (./scripts/run.sh o cmake --build build/release)")

    with tempfile.TemporaryDirectory(prefix="corvane-mide-") as dir_:
        m = Medida(dir_)
        try:
            m.prepara()
            mapas, conexiones = [], []
            for _ in range(o.arranques):
                p, mapa, con = m.arranque()
                mapas.append(mapa)
                conexiones.append(con)
                m.cierra(p)
                time.sleep(0.5)
            print(f"arranque: ventana {statistics.median(mapas) * 1000:.0f} ms (peor {max(mapas) * 1000:.0f}), "
                  f"conectada {statistics.median(conexiones) * 1000:.0f} ms  [{o.arranques} arranques]")

            p, _, _ = m.arranque()
            time.sleep(3)  # the start's own work is over
            uso, rss = m.cpu(p, o.segundos)
            print(f"reposo: {uso:.2f} % de un núcleo en {o.segundos:.0f} s, {rss:.0f} MB residentes")

            voz = Path(dir_) / "larga.wav"
            escribe_voz(voz, o.segundos + 10)
            # Levante (2145) is among the demo profile's listened groups.
            m.orden({"cmd": "hablar", "issi": 2145101, "gssi": 2145, "wav": str(voz)})
            m.espera(lambda: m.cuenta("hablar") > 0, 10, "el simulador no empezó a hablar")
            time.sleep(2)
            uso, rss = m.cpu(p, o.segundos)
            print(f"recibiendo: {uso:.2f} % de un núcleo en {o.segundos:.0f} s, {rss:.0f} MB residentes")
            m.cierra(p)
        finally:
            m.para()


if __name__ == "__main__":
    main()
