#!/usr/bin/env python3
"""Soak run: corvane-sim with continuous traffic against two corvane-monitor
consoles, for a set time, on 127.0.0.1 only.

    scripts/soak.py [--minutos 30] [--bin build/release/bin] [--trabajo DIR]

Traffic, round after round until the time is up:
  - receptions on several groups: simulated units talk (the simulator's
    "hablar") on 214, 2145 and 2147, and console A transmits a WAV file on
    2147, which B hears through the relay;
  - SDS both ways between the consoles (A -> B, B -> A);
  - a full-duplex private call from A to B, answered and hung up;
  - unit lists of 500 units (every console change sends the list to both);
  - a dropped connection every minute, A and B in turn (the simulator's
    "abortar"); traffic waits until the console is back.

Reported: resident memory (VmRSS) and CPU time of each monitor and of the
simulator at the start, at every reconnection and at the end. Checked at the
end: every SDS sent arrived, and every reception a console heard was recorded
whole (one WAV file per reception with every frame). Exit status 0 when
nothing was lost and the monitors' memory did not grow past the tolerance.
"""

import argparse
import json
import math
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

GRUPOS = [214, 2145, 2147]
HABLANTES = {214: 2145101, 2145: 2144101, 2147: 2147101}
# Memory may settle after the first minutes; growth past this between the
# first reconnection and the end counts as a leak.
TOLERANCIA_KB = 4096


def escribe_wav(ruta, segundos, hz, rate=8000):
    with wave.open(ruta, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        n = int(segundos * rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                               for i in range(n)))


def unidades_500():
    grupos = [{"gssi": 214, "name": "España"}, {"gssi": 2145, "name": "Levante"},
              {"gssi": 2144, "name": "Centro"}, {"gssi": 2147, "name": "Sur"}]
    unidades = []
    for i in range(500):
        g = grupos[1 + i % 3]["gssi"]
        unidades.append({"issi": 2140000 + i if i else 2145101, "callsign": "EA%dS%03d" % (1 + i % 9, i),
                         "name": "Unidad de prueba %d" % i, "flag": "", "hotspot": "pasarela",
                         "groups": [214, g], "lat": 36.0 + (i % 70) * 0.1, "lon": -8.0 + (i // 70) * 0.8,
                         "velocidad": i % 90, "rumbo": (i * 37) % 360})
    for g, issi in HABLANTES.items():
        if not any(u["issi"] == issi for u in unidades):
            unidades.append({"issi": issi, "callsign": "EA%dSIM" % (issi // 1000 % 10), "name": "Hablante",
                             "flag": "", "hotspot": "pasarela", "groups": [214, g]})
    return {"grupos": grupos, "unidades": unidades}


def proc_muestra(pid):
    """(VmRSS in kB, CPU seconds) of a live process."""
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for linea in f:
            if linea.startswith("VmRSS:"):
                rss = int(linea.split()[1])
    with open("/proc/%d/stat" % pid) as f:
        campos = f.read().rsplit(")", 1)[1].split()
    cpu = (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")
    return rss, cpu


class Proceso:
    """A child whose standard output lines (JSON) go to a queue."""

    def __init__(self, nombre, args, cwd):
        self.nombre = nombre
        self.p = subprocess.Popen(args, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(os.path.join(cwd, nombre + ".err"), "wb"), bufsize=0)
        self.lineas = queue.Queue()
        # Unbuffered: the end-of-run check reads it while the child still runs.
        self.log = open(os.path.join(cwd, nombre + ".out"), "wb", buffering=0)
        threading.Thread(target=self._lee, daemon=True).start()

    def _lee(self):
        for linea in self.p.stdout:
            self.log.write(linea)
            try:
                self.lineas.put(json.loads(linea))
            except ValueError:
                pass
        self.lineas.put(None)

    def orden(self, obj):
        self.p.stdin.write((json.dumps(obj, ensure_ascii=False) + "\n").encode())
        self.p.stdin.flush()

    def muestra(self):
        return proc_muestra(self.p.pid)


class Soak:
    def __init__(self, args):
        self.args = args
        self.trabajo = args.trabajo or tempfile.mkdtemp(prefix="corvane-soak-")
        os.makedirs(self.trabajo, exist_ok=True)
        self.lock = threading.Lock()
        self.estado = {"A": None, "B": None}
        self.conectada_antes = {"A": False, "B": False}
        self.hablares = []  # the simulator's "hablar" events: who heard which talk
        self.sds_enviados = {"A": [], "B": []}
        self.sds_recibidos = {"A": [], "B": []}
        self.llamadas = {"A": 0, "B": 0}
        self.receptions = []  # (console, gssi, source, frames expected)
        self.hablar_fin = queue.Queue()
        self.muestras = []
        self.reconexiones = 0
        self.cond = threading.Condition(self.lock)

    # ---- set-up

    def prepara(self):
        t = self.trabajo
        with open(os.path.join(t, "unidades.json"), "w") as f:
            json.dump(unidades_500(), f, ensure_ascii=False)
        shutil.copy(os.path.join(self.args.raiz, "tools/sim/usuarios.json"), os.path.join(t, "usuarios.json"))
        escribe_wav(os.path.join(t, "voz.wav"), 1.5, 440)
        escribe_wav(os.path.join(t, "habla.wav"), 1.2, 700, rate=48000)
        for nombre, usuario in (("A", "214001"), ("B", "214002")):
            d = os.path.join(t, "datos" + nombre)
            os.makedirs(d, exist_ok=True)
            cfg = {"perfiles": [{"nombre": "Soak", "servidor": "127.0.0.1", "puerto": 0, "tls": False,
                                 "usuario": usuario, "password": "demo-" + usuario,
                                 "gssis": ", ".join(str(g) for g in GRUPOS)}],
                   "seleccion": "Soak", "audio": {"grabar_modo": "todo", "legal_ok": True}}
            self._cfg = getattr(self, "_cfg", {})
            self._cfg[nombre] = (d, cfg)

    def arranca(self):
        b = self.args.bin
        self.sim = Proceso("sim", [os.path.join(b, "corvane-sim"), "--puerto", "0", "--usuarios", "usuarios.json",
                                   "--unidades", "unidades.json", "--control"], self.trabajo)
        primera = self.sim.lineas.get(timeout=30)
        puerto = primera["puerto"]
        threading.Thread(target=self._sim_eventos, daemon=True).start()
        self.mon = {}
        for nombre in ("A", "B"):
            d, cfg = self._cfg[nombre]
            cfg["perfiles"][0]["puerto"] = puerto
            with open(os.path.join(d, "config.json"), "w") as f:
                json.dump(cfg, f)
            m = Proceso("monitor" + nombre, [os.path.join(b, "corvane-monitor"), "--datos", d,
                                              "--acepto-aviso-legal", "--sin-altavoz"], self.trabajo)
            self.mon[nombre] = m
            threading.Thread(target=self._mon_eventos, args=(nombre,), daemon=True).start()
        for nombre in ("A", "B"):
            self.espera_conectado(nombre)

    # ---- event readers

    def _sim_eventos(self):
        while True:
            e = self.sim.lineas.get()
            if e is None:
                return
            if e.get("evento") == "hablar":
                with self.cond:
                    self.hablares.append(e)
            elif e.get("evento") == "hablar_fin":
                self.hablar_fin.put(e)

    def _mon_eventos(self, nombre):
        m = self.mon[nombre]
        while True:
            e = m.lineas.get()
            if e is None:
                return
            ev, dato = e.get("evento"), e.get("dato")
            with self.cond:
                if ev == "estado":
                    self.estado[nombre] = dato
                    if dato == "connected":
                        if self.conectada_antes[nombre]:
                            self.reconexiones += 1
                            self._muestra("reconexión de " + nombre)
                        self.conectada_antes[nombre] = True
                elif ev == "sds" and isinstance(dato, dict) and dato.get("in"):
                    self.sds_recibidos[nombre].append(dato.get("text"))
                elif ev == "call" and isinstance(dato, dict) and dato.get("conectada"):
                    self.llamadas[nombre] += 1
                elif ev == "rx" and isinstance(dato, dict):
                    self.receptions.append((nombre, dato.get("gssi"), dato.get("source")))
                self.cond.notify_all()

    # ---- measuring

    def _muestra(self, cuando):
        fila = {"cuando": cuando, "t": round(time.monotonic() - self.t0, 1)}
        for nombre, p in (("A", self.mon["A"]), ("B", self.mon["B"]), ("sim", self.sim)):
            try:
                fila[nombre] = p.muestra()
            except OSError:
                fila[nombre] = (0, 0.0)
        self.muestras.append(fila)
        print("%7.1f s  %-18s  A %6d kB %7.2f s   B %6d kB %7.2f s   sim %6d kB %7.2f s" % (
            fila["t"], cuando, *fila["A"], *fila["B"], *fila["sim"]), flush=True)

    def espera_conectado(self, nombre, limite=60):
        with self.cond:
            if not self.cond.wait_for(lambda: self.estado[nombre] == "connected", timeout=limite):
                raise RuntimeError("la consola %s no se conecta" % nombre)

    # ---- traffic

    def ronda(self, n):
        a, b = self.mon["A"], self.mon["B"]
        # Receptions: one simulated unit per group, one after another so that
        # no two receptions of one group and unit share a file name.
        for g in GRUPOS:
            self.sim.orden({"cmd": "hablar", "issi": HABLANTES[g], "gssi": g, "wav": "voz.wav"})
            self.espera_hablar_fin()
        # A talks on 2147 from a file; B hears it through the relay.
        a.orden({"cmd": "ptt", "on": True, "tg": 2147, "wav": os.path.join(self.trabajo, "habla.wav")})
        time.sleep(2.0)
        # SDS both ways.
        for origen, destino, issi in (("A", "B", 214002), ("B", "A", 214001)):
            texto = "soak %d %s->%s" % (n, origen, destino)
            with self.cond:
                self.sds_enviados[origen].append(texto)
            self.mon[origen].orden({"cmd": "sds", "dest": issi, "texto": texto, "grupo": False})
        # A full-duplex call, answered and hung up.
        a.orden({"cmd": "llamar", "issi": 214002, "half": False})
        time.sleep(0.5)
        b.orden({"cmd": "contestar"})
        time.sleep(1.5)
        a.orden({"cmd": "colgar"})
        time.sleep(0.5)
        # The unit list goes out again to both consoles (500 units).
        a.orden({"cmd": "monitor", "tgs": GRUPOS if n % 2 else GRUPOS[::-1]})
        time.sleep(0.3)

    def espera_hablar_fin(self):
        try:
            self.hablar_fin.get(timeout=20)
        except queue.Empty:
            raise RuntimeError("una recepción simulada no terminó")
        time.sleep(0.2)

    def corta(self, quien):
        issi = 214001 if quien == "A" else 214002
        with self.cond:
            self.estado[quien] = "cortada"
        self.sim.orden({"cmd": "abortar", "issi": issi})
        self.espera_conectado(quien)
        # The other console sees the list change; let both settle.
        time.sleep(1.0)

    # ---- checks

    def grabaciones(self, nombre):
        """{"gssi_source": [samples of each file]} of a console's recordings."""
        d = os.path.join(self._cfg[nombre][0], "grabaciones")
        r = {}
        for raiz, _, archivos in os.walk(d):
            for a in archivos:
                if a.endswith(".wav"):
                    with wave.open(os.path.join(raiz, a)) as w:
                        r.setdefault(a.split("_", 1)[1][:-4], []).append(w.getnframes())
        return r

    def tramas_de(self, issi):
        """Speech frames the simulator received in each group transmission of a console."""
        cuentas, n = [], None
        with open(os.path.join(self.trabajo, "sim.out"), "rb") as f:
            for linea in f:
                try:
                    e = json.loads(linea)
                except ValueError:
                    continue
                if e.get("issi") != issi:
                    continue
                if e.get("evento") == "recibido" and '"ptt"' in e.get("texto", ""):
                    m = json.loads(e["texto"])
                    if "tg" not in m:
                        continue
                    if m.get("on"):
                        n = 0
                    elif n is not None:
                        cuentas.append(n)
                        n = None
                elif e.get("evento") == "recibido_bin" and n is not None:
                    n += 1
                elif e.get("evento") == "ws_cerrado" and n is not None:
                    # A connection cut during a transmission ends it too: the
                    # listeners keep what arrived before the cut.
                    cuentas.append(n)
                    n = None
        return cuentas

    def ejecuta(self):
        self.prepara()
        self.t0 = time.monotonic()
        self.arranca()
        self._muestra("inicio")
        fin = self.t0 + self.args.minutos * 60
        siguiente_corte = self.t0 + 60
        turno = "A"
        n = 0
        while time.monotonic() < fin:
            self.ronda(n)
            n += 1
            if time.monotonic() >= siguiente_corte and time.monotonic() < fin:
                self.corta(turno)
                turno = "B" if turno == "A" else "A"
                siguiente_corte += 60
        time.sleep(3)
        self._muestra("final")
        return self.informe(n)

    def informe(self, rondas):
        ok = True
        print()
        print("rondas: %d, reconexiones: %d" % (rondas, self.reconexiones))
        for origen, destino in (("A", "B"), ("B", "A")):
            enviados = self.sds_enviados[origen]
            recibidos = set(self.sds_recibidos[destino])
            perdidos = [t for t in enviados if t not in recibidos]
            print("SDS %s->%s: %d enviados, %d recibidos, %d perdidos" % (
                origen, destino, len(enviados), len(enviados) - len(perdidos), len(perdidos)))
            ok &= not perdidos
        print("llamadas conectadas: A %d, B %d" % (self.llamadas["A"], self.llamadas["B"]))
        issi = {"A": 214001, "B": 214002}
        for nombre in ("A", "B"):
            oidas = [r for r in self.receptions if r[0] == nombre and r[1] is not None]
            grab = self.grabaciones(nombre)
            total = sum(len(v) for v in grab.values())
            # Every talk of a simulated unit that this console heard, whole:
            # one file of exactly its frames.
            mal = 0
            charlas = [h for h in self.hablares if issi[nombre] in h.get("oyentes", [])]
            for clave in {"%d_%d" % (h["gssi"], h["issi"]) for h in charlas}:
                esperadas = [h["tramas"] * 240 for h in charlas if "%d_%d" % (h["gssi"], h["issi"]) == clave]
                if sorted(grab.get(clave, [])) != sorted(esperadas):
                    mal += 1
                    print("  %s: esperadas %s, grabadas %s" % (clave, esperadas, grab.get(clave)))
            # The other console's transmissions: every frame the simulator
            # took from it (its count varies with the release's timing).
            otra = "%d_%d" % (2147, issi["A" if nombre == "B" else "B"])
            enviadas = sorted(n * 240 for n in self.tramas_de(issi["A" if nombre == "B" else "B"]))
            cortas = [] if sorted(grab.get(otra, [])) == enviadas else [otra]
            if cortas:
                print("  %s: enviadas %s, grabadas %s" % (otra, enviadas, sorted(grab.get(otra, []))))
            print("consola %s: %d recepciones, %d grabaciones (%d de la otra consola), %d charlas "
                  "simuladas oídas, %d incompletas" % (nombre, len(oidas), total, len(grab.get(otra, [])),
                                                       len(charlas), mal + len(cortas)))
            ok &= total == len(oidas) and not mal and not cortas
        # Memory is compared from the first reconnection (a minute in, the
        # catalogues and the unit lists loaded) to the end.
        base = self.muestras[1] if len(self.muestras) > 2 else self.muestras[0]
        final = self.muestras[-1]
        for nombre in ("A", "B"):
            crece = final[nombre][0] - base[nombre][0]
            print("memoria de %s: %d kB en la primera reconexión, %d kB al final (%+d kB)" % (
                nombre, base[nombre][0], final[nombre][0], crece))
            ok &= crece <= TOLERANCIA_KB
        for p in list(self.mon.values()) + [self.sim]:
            try:
                p.orden({"cmd": "salir"})
            except OSError:
                pass
        for p in list(self.mon.values()) + [self.sim]:
            try:
                p.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.p.kill()
        print("resultado:", "correcto" if ok else "FALLO", "; archivos en", self.trabajo)
        return 0 if ok else 1


def main():
    raiz = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    ap = argparse.ArgumentParser(description="Prueba de resistencia: simulador y dos monitores.")
    ap.add_argument("--minutos", type=float, default=30)
    ap.add_argument("--bin", default=os.path.join(raiz, "build/release/bin"))
    ap.add_argument("--trabajo", help="carpeta de trabajo (por defecto, una temporal)")
    args = ap.parse_args()
    args.raiz = raiz
    args.bin = os.path.abspath(args.bin)
    sys.exit(Soak(args).ejecuta())


if __name__ == "__main__":
    main()
