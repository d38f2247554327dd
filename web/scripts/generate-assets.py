#!/usr/bin/python3
"""Draws the page's artwork, brand images and textures, and builds its fonts.

Everything is our own drawing (SVG rendered with rsvg-convert, converted with cwebp) or an openly
licensed font. Needs librsvg2-bin, webp, fonts-sil-abyssinica and python3-fonttools
(`scripts/setup --assets`). Run from anywhere; the outputs land in web/public/ and are committed.
The display face's files come unchanged from the npm package @fontsource/shippori-mincho (latin subset).
"""

import random
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

WEB = Path(__file__).resolve().parent.parent
OUT = WEB / 'public'
ABYSSINICA = Path('/usr/share/fonts/truetype/abyssinica/AbyssinicaSIL-Regular.ttf')

GOLD = '#c8ac79'
BRASS_STOPS = [('0', '#bea16a'), ('.3', '#826b43'), ('.57', '#55482f'), ('.78', '#a78953'), ('1', '#6e5833')]


def run(*args):
    subprocess.run(args, check=True)


def render(svg: str, width: int, height: int, target: Path, quality: int = 86, lossless: bool = False):
    """Renders an SVG text at an exact pixel size to PNG or WebP."""
    target.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / 'in.svg'
        png = Path(tmp) / 'out.png'
        src.write_text(svg)
        run('rsvg-convert', '-w', str(width), '-h', str(height), '-o', str(png), str(src))
        if target.suffix == '.png':
            shutil.copyfile(png, target)
        else:
            flags = ['-lossless'] if lossless else ['-q', str(quality)]
            run('cwebp', '-quiet', *flags, '-alpha_q', '100', str(png), '-o', str(target))


def svg(width, height, body, defs=''):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}"><defs>{defs}</defs>{body}</svg>'
    )


def ridge(rng, width, base, amplitude, step, roughness=0.5):
    """A mountain ridge as a closed path from the left to the right edge down to the bottom."""
    points = []
    y = base
    x = -step
    while x <= width + step:
        y += rng.uniform(-amplitude, amplitude) * roughness
        y = min(base + amplitude, max(base - amplitude, y))
        points.append((x, y))
        x += rng.uniform(step * 0.5, step * 1.5)
    path = f'M{points[0][0]:.0f} {points[0][1]:.0f}'
    for px, py in points[1:]:
        path += f'L{px:.0f} {py:.0f}'
    return path


def closed_ridge(rng, width, height, base, amplitude, step, roughness=0.6):
    return ridge(rng, width, base, amplitude, step, roughness) + f'L{width + step} {height}L{-step} {height}Z'


def grain_filter(fid, frequency, opacity):
    return (
        f'<filter id="{fid}" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">'
        f'<feTurbulence type="fractalNoise" baseFrequency="{frequency}" numOctaves="3" seed="7" stitchTiles="stitch"/>'
        f'<feColorMatrix type="matrix" values="0 0 0 0 0.5  0 0 0 0 0.45  0 0 0 0 0.38  0 0 0 {opacity} 0"/>'
        '<feComposite in2="SourceGraphic" operator="in"/></filter>'
    )


def stars(rng, width, height, count, top_fraction):
    out = []
    for _ in range(count):
        x, y = rng.uniform(0, width), rng.uniform(0, height * top_fraction)
        r = rng.uniform(0.6, 1.8)
        out.append(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r:.1f}" fill="#efe3c4" opacity="{rng.uniform(0.15, 0.6):.2f}"/>')
    return ''.join(out)


def landscape(width, height, seed, sky_top, sky_bottom, glow, moon=True, extra=''):
    """A dusk landscape: layered ridges fading into fog, a low moon and a warm glow on the horizon."""
    rng = random.Random(seed)
    defs = (
        f'<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{sky_top}"/>'
        f'<stop offset="1" stop-color="{sky_bottom}"/></linearGradient>'
        f'<radialGradient id="glow" cx=".5" cy=".62" r=".55"><stop offset="0" stop-color="{glow}" stop-opacity=".55"/>'
        f'<stop offset="1" stop-color="{glow}" stop-opacity="0"/></radialGradient>'
        '<radialGradient id="moon" cx=".5" cy=".5" r=".5"><stop offset=".6" stop-color="#efe1bd"/>'
        '<stop offset=".75" stop-color="#efe1bd" stop-opacity=".25"/><stop offset="1" stop-color="#efe1bd" stop-opacity="0"/></radialGradient>'
        '<linearGradient id="fog" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0a0f10" stop-opacity="0"/>'
        '<stop offset="1" stop-color="#070b0c" stop-opacity=".95"/></linearGradient>'
        + grain_filter('grain', 0.9, 0.18)
    )
    body = [f'<rect width="{width}" height="{height}" fill="url(#sky)"/>', stars(rng, width, height, int(width * height / 9000), 0.45)]
    if moon:
        mr = height * 0.05
        body.append(f'<circle cx="{width * 0.68:.0f}" cy="{height * 0.24:.0f}" r="{mr * 1.6:.0f}" fill="url(#moon)" opacity=".85"/>')
    body.append(f'<rect width="{width}" height="{height}" fill="url(#glow)"/>')
    layers = [('#2a2a28', 0.52, 0.08), ('#1d1f1d', 0.6, 0.07), ('#141615', 0.7, 0.06), ('#0c0f0f', 0.8, 0.05)]
    for i, (colour, base, amp) in enumerate(layers):
        body.append(f'<path d="{closed_ridge(rng, width, height, height * base, height * amp, width / (18 + i * 6))}" fill="{colour}"/>')
        body.append(f'<rect y="{height * (base - 0.05):.0f}" width="{width}" height="{height * 0.2:.0f}" fill="url(#fog)" opacity=".35"/>')
    body.append(extra)
    body.append(f'<rect width="{width}" height="{height}" fill="#000" filter="url(#grain)"/>')
    return svg(width, height, ''.join(body), defs)


def castle(x, base, s, colour):
    """A ruined keep silhouette standing on the ridge at (x, base), drawn on a 1-unit grid scaled by s."""
    outline = [
        (-60, 0), (-60, -120), (-48, -120), (-48, -134), (-38, -134), (-38, -120), (-26, -120), (-26, -134),
        (-16, -134), (-16, -120), (-8, -120), (-8, -190), (2, -190), (2, -204), (10, -204), (10, -190), (20, -190),
        (20, -204), (28, -204), (28, -190), (36, -190), (36, -120), (46, -120), (46, -134), (54, -134), (54, -120),
        (60, -120), (60, -40), (70, -30), (70, 0),
    ]
    d = 'M' + 'L'.join(f'{x + px * s:.0f} {base + py * s:.0f}' for px, py in outline) + 'Z'
    windows = ''.join(
        f'<rect x="{x + wx * s:.0f}" y="{base + wy * s:.0f}" width="{5 * s:.0f}" height="{12 * s:.0f}" fill="#e39b52" opacity=".85"/>'
        for wx, wy in ((12, -170), (-40, -95))
    )
    return f'<path d="{d}" fill="{colour}"/>{windows}'


def hero():
    w, h = 2560, 1440
    extra = castle(w * 0.3, h * 0.72, 3.2, '#0b0e0e')
    return landscape(w, h, 11, '#141d22', '#4a2f24', '#c46a36', extra=extra)


def sword(cx, cy, angle, length, colour):
    blade = length * 0.78
    return (
        f'<g transform="translate({cx} {cy}) rotate({angle})">'
        f'<path d="M-7 0L0 {-blade}L7 0Z" fill="{colour}"/>'
        f'<rect x="-34" y="-2" width="68" height="10" rx="3" fill="{colour}"/>'
        f'<rect x="-5" y="8" width="10" height="{length * 0.16}" fill="{colour}"/>'
        f'<circle cy="{length * 0.16 + 14}" r="9" fill="{colour}"/></g>'
    )


def pvp():
    w, h = 760, 570
    extra = (
        sword(w / 2, h * 0.62, -35, 360, '#0a0c0c') + sword(w / 2, h * 0.62, 35, 360, '#0a0c0c')
        + f'<circle cx="{w / 2}" cy="{h * 0.38}" r="6" fill="#f2b36a" opacity=".8"/>'
    )
    return landscape(w, h, 21, '#1c1416', '#6b2a1e', '#d0553a', moon=False, extra=extra)


def boss():
    w, h = 760, 567
    cx, cy = w / 2, h * 0.55
    horns = (
        f'<path d="M{cx - 70} {cy - 60}C{cx - 170} {cy - 110} {cx - 190} {cy - 220} {cx - 130} {cy - 290}'
        f'C{cx - 150} {cy - 210} {cx - 110} {cy - 140} {cx - 40} {cy - 100}Z" fill="#0a0c0c"/>'
        f'<path d="M{cx + 70} {cy - 60}C{cx + 170} {cy - 110} {cx + 190} {cy - 220} {cx + 130} {cy - 290}'
        f'C{cx + 150} {cy - 210} {cx + 110} {cy - 140} {cx + 40} {cy - 100}Z" fill="#0a0c0c"/>'
    )
    head = f'<path d="M{cx - 90} {cy - 80}Q{cx} {cy - 170} {cx + 90} {cy - 80}L{cx + 70} {cy + 40}L{cx} {cy + 90}L{cx - 70} {cy + 40}Z" fill="#0a0c0c"/>'
    eyes = (
        f'<ellipse cx="{cx - 34}" cy="{cy - 30}" rx="16" ry="7" fill="#ff7a3c"/>'
        f'<ellipse cx="{cx + 34}" cy="{cy - 30}" rx="16" ry="7" fill="#ff7a3c"/>'
    )
    shoulders = f'<path d="M{cx - 330} {h}Q{cx - 260} {cy + 40} {cx - 90} {cy + 50}L{cx + 90} {cy + 50}Q{cx + 260} {cy + 40} {cx + 330} {h}Z" fill="#0a0c0c"/>'
    return landscape(w, h, 31, '#120f14', '#3c1e22', '#b8452e', moon=False, extra=horns + shoulders + head + eyes)


def figure(x, base, s, colour):
    return (
        f'<g transform="translate({x} {base}) scale({s})" fill="{colour}">'
        '<circle cy="-92" r="13"/><path d="M-22 0L-16 -70Q0 -84 16 -70L22 0Z"/></g>'
    )


def community():
    w, h = 760, 567
    fire_x, base = w / 2, h * 0.84
    defs_glow = (
        f'<circle cx="{fire_x}" cy="{base - 20}" r="190" fill="#e07b35" opacity=".18"/>'
        f'<circle cx="{fire_x}" cy="{base - 20}" r="90" fill="#f0a050" opacity=".25"/>'
        f'<path d="M{fire_x - 26} {base}Q{fire_x - 30} {base - 50} {fire_x} {base - 92}Q{fire_x + 32} {base - 48} {fire_x + 26} {base}Z" fill="#f3a551"/>'
        f'<path d="M{fire_x - 12} {base}Q{fire_x - 14} {base - 30} {fire_x} {base - 56}Q{fire_x + 16} {base - 28} {fire_x + 12} {base}Z" fill="#ffe0a0"/>'
    )
    people = ''.join(figure(fire_x + dx, base + 6, s, '#0b0d0d') for dx, s in [(-190, 1.1), (-120, 0.95), (120, 1.0), (200, 1.15), (-260, 0.8), (270, 0.85)])
    banners = ''.join(
        f'<path d="M{x} {base - 150}v150M{x} {base - 150}h36l-8 18 8 18h-36" stroke="#0b0d0d" stroke-width="5" fill="#5a2219"/>'
        for x in (90, 640)
    )
    return landscape(w, h, 41, '#101820', '#2a2a2c', '#c87a3e', extra=banners + defs_glow + people)


def sidebar():
    w, h = 460, 1100
    rng = random.Random(51)
    tower = (
        f'<path d="M190 {h}V520l-14-10v-40h18v16h16v-16h18v16h16v-16h18v40l-14 10V{h}Z" fill="#0b0e0e"/>'
        '<rect x="224" y="600" width="12" height="26" fill="#e39b52" opacity=".85"/>'
    )
    birds = ''.join(
        f'<path d="M{x} {y}q6 -6 12 0q6 -6 12 0" stroke="#0b0e0e" stroke-width="2" fill="none"/>'
        for x, y in ((rng.uniform(40, 400), rng.uniform(180, 420)) for _ in range(6))
    )
    return landscape(w, h, 51, '#0f171b', '#3b2a22', '#b8642f', extra=tower + birds)


def avatar():
    w = h = 256
    defs = (
        '<radialGradient id="bg" cx=".5" cy=".38" r=".7"><stop offset="0" stop-color="#5b3a26"/>'
        '<stop offset="1" stop-color="#0d1112"/></radialGradient>'
    )
    body = (
        f'<rect width="{w}" height="{h}" fill="url(#bg)"/>'
        '<path d="M128 44C88 44 70 80 72 118C74 140 66 160 52 176L36 256H220L204 176C190 160 182 140 184 118C186 80 168 44 128 44Z" fill="#0b0e0e"/>'
        '<path d="M128 70C104 70 94 96 96 120C98 140 110 156 128 156C146 156 158 140 160 120C162 96 152 70 128 70Z" fill="#050707"/>'
        '<ellipse cx="114" cy="118" rx="7" ry="3" fill="#e8a660"/><ellipse cx="142" cy="118" rx="7" ry="3" fill="#e8a660"/>'
    )
    return svg(w, h, body, defs)


def emblem(size, colour_top='#e4c887', colour_bottom='#8a6c3e'):
    """The Tamberol mark: a bevelled shield with two crossed blades, in brass."""
    s = size / 64
    defs = (
        f'<linearGradient id="brass" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{colour_top}"/>'
        f'<stop offset="1" stop-color="{colour_bottom}"/></linearGradient>'
    )
    body = (
        f'<g transform="scale({s})">'
        '<path d="M32 4L56 12V34C56 50 45 60 32 66C19 60 8 50 8 34V12Z" fill="#141716" stroke="url(#brass)" stroke-width="2.5"/>'
        '<path d="M32 10L50 16V34C50 46 42 54 32 59C22 54 14 46 14 34V16Z" fill="none" stroke="url(#brass)" stroke-width="1" opacity=".6"/>'
        '<path d="M20 18L44 50M44 18L20 50" stroke="url(#brass)" stroke-width="3" stroke-linecap="round"/>'
        '<path d="M17 44l6 6M47 44l-6 6" stroke="url(#brass)" stroke-width="3" stroke-linecap="round"/>'
        '<circle cx="32" cy="34" r="4" fill="#a0412e" stroke="url(#brass)" stroke-width="1.2"/></g>'
    )
    return defs, body


def logo(width, height):
    """Emblem above the word mark, on a transparent ground."""
    scale = width / 560
    e_defs, e_body = emblem(64)
    defs = e_defs + (
        '<linearGradient id="word" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f1dcaa"/>'
        '<stop offset=".55" stop-color="#c8ac79"/><stop offset="1" stop-color="#7d6238"/></linearGradient>'
        '<filter id="shadow" filterUnits="userSpaceOnUse" x="0" y="0" width="560" height="295">'
        '<feGaussianBlur in="SourceAlpha" stdDeviation="4"/><feOffset dy="3" result="blur"/>'
        '<feFlood flood-color="#000" flood-opacity=".8"/><feComposite in2="blur" operator="in"/>'
        '<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter>'
    )
    body = (
        f'<g transform="scale({scale})"><g filter="url(#shadow)">'
        f'<g transform="translate(236 6) scale(1.4)">{e_body}</g>'
        '<text x="280" y="196" text-anchor="middle" font-family="Abyssinica SIL" font-size="92" letter-spacing="6" '
        'fill="url(#word)" stroke="#2a2014" stroke-width="1.5">TAMBEROL</text>'
        '<path d="M70 226h150l10-8 10 8h80l10-8 10 8h150" stroke="#a78953" stroke-width="2" fill="none"/>'
        '<text x="280" y="262" text-anchor="middle" font-family="Abyssinica SIL" font-size="21" letter-spacing="9" '
        'fill="#c8ac79">PLAYER VERSUS PLAYER</text></g></g>'
    )
    return svg(width, height, body, defs)


def icon():
    size = 192
    e_defs, e_body = emblem(150)
    defs = e_defs + (
        '<radialGradient id="bg" cx=".5" cy=".4" r=".7"><stop offset="0" stop-color="#2b2419"/>'
        '<stop offset="1" stop-color="#090c0d"/></radialGradient>'
    )
    body = (
        f'<rect width="{size}" height="{size}" rx="28" fill="url(#bg)"/>'
        f'<rect x="4" y="4" width="{size - 8}" height="{size - 8}" rx="24" fill="none" stroke="#a78953" stroke-width="2"/>'
        f'<g transform="translate(21 14)">{e_body}</g>'
    )
    return svg(size, size, body, defs)


def button_plate(face_stops):
    """The octagonal brass-edged plate behind every metal button; strokes keep their width when stretched."""
    brass = ''.join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in BRASS_STOPS)
    face = ''.join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in face_stops)
    ns = 'vector-effect="non-scaling-stroke"'
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="280" height="64" viewBox="0 0 280 64" preserveAspectRatio="none">'
        f'<defs><linearGradient id="brass" x1="0" y1="0" x2="0" y2="1">{brass}</linearGradient>'
        f'<linearGradient id="face" x1="0" y1="0" x2="0" y2="1">{face}</linearGradient></defs>'
        f'<path d="M11 1H269L279 11V53L269 63H11L1 53V11Z" fill="url(#face)" stroke="url(#brass)" stroke-width="1.5" {ns}/>'
        f'<path d="M14 6H266L274 14V50L266 58H14L6 50V14Z" fill="none" stroke="#b79452" stroke-opacity=".23" stroke-width="1" {ns}/>'
        f'<path d="M4 14V8L8 4H14M266 4H272L276 8V14M276 50V56L272 60H266M14 60H8L4 56V50" fill="none" stroke="#b79a61" stroke-width="1.1" {ns}/>'
        f'<path d="M40 2.5H90M190 2.5H240" stroke="#e4c887" stroke-opacity=".5" stroke-width="1" {ns}/>'
        '</svg>\n'
    )


def square_frame(stroke_top, stroke_bottom, fill):
    rng = random.Random(hash(stroke_top) & 0xFFFF)
    def rough(x0, y0, x1, y1):
        points = []
        for i in range(13):
            t = i / 12
            points.append((x0 + (x1 - x0) * t + rng.uniform(-1.5, 1.5), y0 + (y1 - y0) * t + rng.uniform(-1.5, 1.5)))
        return points
    pts = rough(12, 12, 228, 12) + rough(228, 12, 228, 228)[1:] + rough(228, 228, 12, 228)[1:] + rough(12, 228, 12, 12)[1:-1]
    d = 'M' + 'L'.join(f'{x:.1f} {y:.1f}' for x, y in pts) + 'Z'
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="240" viewBox="0 0 240 240">'
        f'<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="{stroke_top}"/>'
        f'<stop offset="1" stop-color="{stroke_bottom}"/></linearGradient></defs>'
        f'<path d="{d}" fill="{fill}" stroke="url(#g)" stroke-width="6" stroke-linejoin="bevel"/>'
        '<path d="M30 30H210V210H30Z" fill="none" stroke="url(#g)" stroke-width="1.5" opacity=".6"/>'
        '</svg>\n'
    )


def mark():
    e_defs, e_body = emblem(64)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="80" viewBox="0 0 64 80">'
        f'<defs>{e_defs}</defs><g transform="translate(0 6)">{e_body}</g></svg>\n'
    )


def stone():
    size = 160
    defs = (
        '<filter id="stone" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.035" numOctaves="5" seed="3" stitchTiles="stitch" result="n"/>'
        '<feColorMatrix in="n" type="matrix" values="0 0 0 0 0.10  0 0 0 0 0.115  0 0 0 0 0.115  0.9 0.9 0.9 0 -0.95" result="tone"/>'
        '<feTurbulence type="turbulence" baseFrequency="0.12" numOctaves="2" seed="9" stitchTiles="stitch" result="cracks"/>'
        '<feColorMatrix in="cracks" type="matrix" values="0 0 0 0 0.03  0 0 0 0 0.04  0 0 0 0 0.04  0 0 0 -1.6 0.55" result="dark"/>'
        '<feMerge><feMergeNode in="tone"/><feMergeNode in="dark"/></feMerge></filter>'
    )
    body = f'<rect width="{size}" height="{size}" fill="#0e1213"/><rect width="{size}" height="{size}" filter="url(#stone)"/>'
    return svg(size, size, body, defs)


def grain():
    size = 160
    defs = (
        '<filter id="grain" x="0" y="0" width="100%" height="100%" color-interpolation-filters="sRGB">'
        '<feTurbulence type="fractalNoise" baseFrequency="0.85" numOctaves="2" seed="5" stitchTiles="stitch"/>'
        '<feColorMatrix type="matrix" values="0 0 0 0 1  0 0 0 0 0.95  0 0 0 0 0.85  0 0 0 0.6 -0.18"/></filter>'
    )
    return svg(size, size, f'<rect width="{size}" height="{size}" filter="url(#grain)"/>', defs)


TEXT_UNICODES = (
    'U+0020-007E,U+00A0-00FF,U+0131,U+0152-0153,U+02C6,U+02DA,U+02DC,U+2013-2014,U+2018-201E,'
    'U+2020-2022,U+2026,U+2030,U+2032-2033,U+2039-203A,U+20AC,U+2122,U+2190-2193,U+2212'
)


def text_font(target: Path):
    """A Latin subset of Abyssinica SIL under its own family name, as the font's licence asks of a derivative."""
    from fontTools import subset
    from fontTools.ttLib import TTFont

    options = subset.Options()
    options.flavor = 'woff2'
    options.layout_features = ['kern', 'liga', 'calt', 'ccmp', 'locl', 'mark', 'mkmk']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    font = TTFont(str(ABYSSINICA))
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=subset.parse_unicodes(TEXT_UNICODES))
    subsetter.subset(font)
    names = {1: 'Tamberol Text', 2: 'Regular', 3: 'Tamberol Text Regular', 4: 'Tamberol Text', 6: 'TamberolText-Regular',
             16: 'Tamberol Text', 17: 'Regular'}
    name_table = font['name']
    for record in list(name_table.names):
        if record.nameID in names:
            record.string = names[record.nameID]
    # Trademark and unique-identity strings name the original font: drop them from the derivative.
    name_table.names = [r for r in name_table.names if r.nameID not in (7, 18, 21, 22)]
    target.parent.mkdir(parents=True, exist_ok=True)
    subset.save_font(font, str(target), options)


def main():
    jobs = [
        (hero, 2560, 1440, OUT / 'art/hero.webp'),
        (pvp, 760, 570, OUT / 'art/pvp.webp'),
        (boss, 760, 567, OUT / 'art/boss.webp'),
        (community, 760, 567, OUT / 'art/community.webp'),
        (sidebar, 460, 1100, OUT / 'art/sidebar.webp'),
        (avatar, 256, 256, OUT / 'art/avatar.webp'),
        (lambda: logo(560, 295), 560, 295, OUT / 'brand/logo.webp'),
        (lambda: logo(1059, 557), 1059, 557, OUT / 'brand/logo-hero.webp'),
        (icon, 192, 192, OUT / 'brand/icon.png'),
        (stone, 160, 160, OUT / 'stone.webp'),
        (grain, 160, 160, OUT / 'grain.png'),
    ]
    for draw, width, height, target in jobs:
        render(draw(), width, height, target)
        print(f'{target.relative_to(WEB)} {width}x{height}')
    (OUT / 'brand').mkdir(parents=True, exist_ok=True)
    (OUT / 'brand/button-frame.svg').write_text(button_plate([('0', '#24271f'), ('.45', '#141a18'), ('1', '#0b1011')]))
    (OUT / 'brand/button-primary.svg').write_text(
        button_plate([('0', '#a0412e'), ('.48', '#70251d'), ('.51', '#612019'), ('1', '#361411')])
    )
    (OUT / 'brand/iron-frame.svg').write_text(square_frame('#7b8582', '#2f3634', '#10141500'))
    (OUT / 'brand/brass-frame.svg').write_text(square_frame('#d9bb7f', '#6e5833', '#10141500'))
    (OUT / 'brand/mark.svg').write_text(mark())
    text_font(OUT / 'fonts/tamberol-text-400.woff2')
    print('fonts/tamberol-text-400.woff2 written')


if __name__ == '__main__':
    sys.exit(main())
