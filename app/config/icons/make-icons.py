#!/usr/bin/python3
"""Renders the window and desktop icons from the page's brand icon drawing (web/scripts/generate-assets.py).

Needs librsvg2-bin (`scripts/setup --assets`). The PNGs beside this script are committed; run it again only
when the brand icon changes.
"""

import importlib.util
import subprocess
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ASSETS = HERE.parent.parent.parent / 'web' / 'scripts' / 'generate-assets.py'
SIZES = [16, 24, 32, 48, 64, 128, 256]


def main():
    spec = importlib.util.spec_from_file_location('generate_assets', ASSETS)
    assets = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(assets)
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / 'icon.svg'
        src.write_text(assets.icon())
        for size in SIZES:
            target = HERE / f'{size}x{size}.png'
            subprocess.run(['rsvg-convert', '-w', str(size), '-h', str(size), '-o', str(target), str(src)], check=True)
            print(f'{target.name}')


if __name__ == '__main__':
    main()
