#!/usr/bin/env python3
"""Makes the user guide that the console opens: docs/guia/README.md as one
HTML page, index.html, with the pictures it shows beside it.

    scripts/guia_html.py docs/guia build/share/corvane/guia

The page must stand alone wherever it is installed: every relative link and
picture must lie inside the guide's folder and exist, or nothing is written
and the exit status is 1. Needs Python-Markdown (Debian: python3-markdown).
"""

import html
import re
import shutil
import sys
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit

import markdown
from markdown.extensions.toc import slugify_unicode

ESTILO = """
body { font-family: "Segoe UI", "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 16px;
       line-height: 1.5; color: #1f2933; background: #f7f8fa; margin: 0; }
main { max-width: 52em; margin: 0 auto; padding: 1.5em 2em 4em; background: white; }
h1 { color: #0b4f8a; border-bottom: 3px solid #0b4f8a; padding-bottom: 0.2em; }
h2 { color: #0b4f8a; margin-top: 2em; border-bottom: 1px solid #c4ccd6; }
h3 { color: #334e68; }
img { max-width: 100%; height: auto; border: 1px solid #c4ccd6; margin: 0.5em 0; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #c4ccd6; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
th { background: #eef2f7; }
code, pre { font-family: Consolas, "Liberation Mono", "DejaVu Sans Mono", monospace; background: #eef2f7; }
code { padding: 0 0.2em; }
pre { padding: 0.6em 1em; overflow-x: auto; }
a { color: #0b4f8a; }
"""


class Enlaces(HTMLParser):
    def __init__(self):
        super().__init__()
        self.enlaces = []
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        for clave in ("href", "src"):
            if a.get(clave) is not None:
                self.enlaces.append(a[clave])


def falla(texto):
    print(f"guia_html: {texto}", file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) != 3:
        falla("uso: guia_html.py CARPETA_GUIA SALIDA")
    fuente = Path(sys.argv[1]).resolve()
    salida = Path(sys.argv[2])
    texto = (fuente / "README.md").read_text(encoding="utf-8")
    md = markdown.Markdown(extensions=["tables", "toc", "fenced_code"],
                           extension_configs={"toc": {"slugify": slugify_unicode}})
    cuerpo = md.convert(texto)
    titulo = re.search(r"^# (.+)$", texto, re.M)

    p = Enlaces()
    p.feed(cuerpo)
    copias = []
    for enlace in p.enlaces:
        partes = urlsplit(enlace)
        if partes.scheme in ("http", "https", "mailto"):
            continue
        if partes.scheme or partes.netloc:
            falla(f"enlace que no es de la guía: {enlace}")
        if not partes.path:
            if unquote(partes.fragment) not in p.ids:
                falla(f"no hay ningún apartado «{partes.fragment}»")
            continue
        destino = (fuente / unquote(partes.path)).resolve()
        if fuente not in destino.parents:
            falla(f"enlace fuera de la carpeta de la guía: {enlace}")
        if not destino.is_file():
            falla(f"no existe {enlace}")
        copias.append(destino)

    if salida.exists():
        shutil.rmtree(salida)
    salida.mkdir(parents=True)
    for f in sorted(set(copias)):
        d = salida / f.relative_to(fuente)
        d.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(f, d)
    pagina = (
        "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        f"<title>{html.escape(titulo.group(1) if titulo else 'Corvane')}</title>\n"
        f"<style>{ESTILO}</style>\n</head>\n<body>\n<main>\n{cuerpo}\n</main>\n</body>\n</html>\n")
    (salida / "index.html").write_text(pagina, encoding="utf-8")


if __name__ == "__main__":
    main()
