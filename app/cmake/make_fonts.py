"""Cuts the fonts the program embeds: static instances of the variable Inter
files at the weights no static file has, and plain TrueType files from the
npm packages' WOFF2 files (the toolkit's font loader reads TrueType only).

usage: make_fonts.py OUT_DIR INTER_VF_DIR NPM_MODULES_DIR
"""
import os
import sys

from fontTools.ttLib import TTFont, woff2
from fontTools.varLib import instancer

# (output, variable file, weight). Optical size 32 is the display cut.
INSTANCES = [
    ("inter-650-titular.ttf", "InterDisplay-roman.var.ttf", 650),
    ("inter-850.ttf", "Inter-roman.var.ttf", 850),
]

# (output, npm package, file name in its files/ folder)
WOFF2 = [
    ("fredoka-600-latin.ttf", "fredoka", "fredoka-latin-600-normal.woff2"),
    ("fredoka-600-latin-ext.ttf", "fredoka", "fredoka-latin-ext-600-normal.woff2"),
    ("pacifico-latin.ttf", "pacifico", "pacifico-latin-400-normal.woff2"),
    ("pacifico-latin-ext.ttf", "pacifico", "pacifico-latin-ext-400-normal.woff2"),
    ("press-start-2p-latin.ttf", "press-start-2p", "press-start-2p-latin-400-normal.woff2"),
    ("press-start-2p-latin-ext.ttf", "press-start-2p", "press-start-2p-latin-ext-400-normal.woff2"),
    ("orbitron-700-latin.ttf", "orbitron", "orbitron-latin-700-normal.woff2"),
    ("permanent-marker-latin.ttf", "permanent-marker", "permanent-marker-latin-400-normal.woff2"),
    ("unbounded-700-latin.ttf", "unbounded", "unbounded-latin-700-normal.woff2"),
    ("unbounded-700-latin-ext.ttf", "unbounded", "unbounded-latin-ext-700-normal.woff2"),
]


def write_atomically(path, produce):
    # A half-written font must never look finished to the next build.
    tmp = path + ".tmp"
    produce(tmp)
    os.replace(tmp, path)


def main():
    out_dir, vf_dir, npm_dir = sys.argv[1:4]
    os.makedirs(out_dir, exist_ok=True)
    for name, source, weight in INSTANCES:
        font = TTFont(os.path.join(vf_dir, source))
        static = instancer.instantiateVariableFont(font, {"wght": weight}, updateFontNames=False)
        write_atomically(os.path.join(out_dir, name), static.save)
    for name, package, file in WOFF2:
        source = os.path.join(npm_dir, "@fontsource", package, "files", file)
        write_atomically(os.path.join(out_dir, name), lambda tmp: woff2.decompress(source, tmp))


if __name__ == "__main__":
    main()
