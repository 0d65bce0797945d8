#!/usr/bin/env python3
"""Checks every relative link and picture of the project's Markdown pages.

    scripts/comprueba_enlaces.py [--raiz DIR]

Reads README.md, every page under docs/ and the README.md of every other
folder (build trees, tests and hidden folders aside). Each relative target of a
link or a picture, in Markdown ([text](target), ![alt](target), [id]: target)
or in HTML (href, src), must name a file or folder inside the repository,
and an anchor (page.md#section, #section) must be a heading of that page, by
the rule the forges use to name headings. Code blocks and code spans are not
read. Prints one line per broken target, "page:line: target (reason)", and
ends with status 1 when there is any.
"""

import argparse
import os
import re
import sys
import unicodedata
from pathlib import Path
from urllib.parse import unquote, urlsplit

ENLACE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
DEFINICION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
HTML = re.compile(r"""<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*["']([^"']+)["']""", re.I)
VALLA = re.compile(r"^\s{0,3}(```|~~~)")
LISTA = re.compile(r"^([-*+]|\d+[.)])\s")
CODIGO = re.compile(r"(`+)(?:(?!\1).)+?\1")


def paginas(raiz):
    fuera = {"build", "node_modules", "tests"}
    lista = [raiz / "README.md"]
    for carpeta, subcarpetas, archivos in os.walk(raiz):
        subcarpetas[:] = sorted(s for s in subcarpetas if not s.startswith(".") and s not in fuera)
        dentro_de_docs = Path(carpeta).relative_to(raiz).parts[:1] == ("docs",)
        for a in sorted(archivos):
            if a == "README.md" or dentro_de_docs and a.endswith(".md"):
                lista.append(Path(carpeta) / a)
    vistas = set()
    for p in lista:
        if p.is_file() and p not in vistas:
            vistas.add(p)
            yield p


def lineas_sin_codigo(texto):
    """(line number, text) of each line outside code blocks, code spans blanked."""
    en_bloque = None
    en_lista = False
    for n, linea in enumerate(texto.splitlines(), 1):
        m = VALLA.match(linea)
        if m:
            if en_bloque is None:
                en_bloque = m.group(1)
            elif m.group(1) == en_bloque:
                en_bloque = None
            continue
        if en_bloque is not None:
            continue
        if linea.strip() and not linea.startswith(" "):
            en_lista = bool(LISTA.match(linea))
        # Indented by four, outside a list item, is a code block.
        if linea.startswith("    ") and not en_lista:
            continue
        yield n, CODIGO.sub(lambda m: " " * len(m.group(0)), linea)


def anclas(pagina):
    """The anchors the forges give the page's headings."""
    r = set()
    usadas = {}
    for _, linea in lineas_sin_codigo(pagina.read_text(encoding="utf-8")):
        m = re.match(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$", linea)
        if not m:
            continue
        texto = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", m.group(1))  # a link's text only
        texto = texto.replace("`", "")
        texto = unicodedata.normalize("NFC", texto).lower()
        base = re.sub(r"[^\w\- ]", "", texto).replace(" ", "-")
        n = usadas.get(base, 0)
        usadas[base] = n + 1
        r.add(base if n == 0 else f"{base}-{n}")
    for _, linea in lineas_sin_codigo(pagina.read_text(encoding="utf-8")):
        for m in re.finditer(r"""<a\b[^>]*\b(?:id|name)\s*=\s*["']([^"']+)["']""", linea, re.I):
            r.add(m.group(1))
    return r


def comprueba(raiz):
    rotos = []
    cache_anclas = {}
    for pagina in paginas(raiz):
        texto = pagina.read_text(encoding="utf-8")
        for n, linea in lineas_sin_codigo(texto):
            destinos = [m.group(1) for m in ENLACE.finditer(linea)]
            destinos += [m.group(1) for m in HTML.finditer(linea)]
            m = DEFINICION.match(linea)
            if m:
                destinos.append(m.group(1))
            for destino in destinos:
                motivo = juzga(raiz, pagina, destino, cache_anclas)
                if motivo:
                    rotos.append(f"{pagina.relative_to(raiz).as_posix()}:{n}: {destino} ({motivo})")
    return rotos


def juzga(raiz, pagina, destino, cache_anclas):
    partes = urlsplit(destino)
    if partes.scheme or partes.netloc:
        return None  # outside the repository: not checked here
    ruta = unquote(partes.path)
    if ruta.startswith("/"):
        return "ruta absoluta"
    objetivo = (pagina.parent / ruta).resolve() if ruta else pagina.resolve()
    if objetivo != raiz and raiz not in objetivo.parents:
        return "fuera del repositorio"
    if not objetivo.exists():
        return "no existe"
    if partes.fragment:
        if objetivo.suffix.lower() != ".md":
            return None
        if objetivo not in cache_anclas:
            cache_anclas[objetivo] = anclas(objetivo)
        if unicodedata.normalize("NFC", unquote(partes.fragment)) not in cache_anclas[objetivo]:
            return "no hay ese apartado"
    return None


def main():
    a = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    a.add_argument("--raiz", default=str(Path(__file__).resolve().parent.parent))
    o = a.parse_args()
    raiz = Path(o.raiz).resolve()
    rotos = comprueba(raiz)
    for r in rotos:
        print(r)
    if rotos:
        print(f"{len(rotos)} enlaces rotos", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
