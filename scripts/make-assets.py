#!/usr/bin/env python3
"""Draws every image of the QML user interface and the window icon as SVG and renders them to
PNG with rsvg-convert (package librsvg2-bin). The PNG files are committed; run this script again
after changing a drawing:  python3 scripts/make-assets.py
Arrows point up at rotation 0; the pages turn them."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Light theme: white buttons with a dark violet glyph; dark theme: black buttons, light glyph.
THEMES = {
    "theme_1": {"face": "#ffffff", "rim": "#3b3470", "ink": "#3b3470", "accent": "#2e9e4f",
                "off": "#9a96b8", "danger": "#d03030"},
    "theme_2": {"face": "#1c1c1c", "rim": "#c8c8c8", "ink": "#f0f0f0", "accent": "#7fe08a",
                "off": "#707070", "danger": "#ff5a5a"},
}


def render(svg, path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as handle:
        handle.write(svg)
        source = handle.name
    try:
        width, height = size if isinstance(size, tuple) else (size, size)
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), source, "-o", path],
                       check=True)
    finally:
        os.unlink(source)


def svg(body, view=64, view_height=None):
    view_height = view_height or view
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {view} {view_height}">'
            f'{body}</svg>')


def button(c, glyph):
    """A round button face with a glyph drawn in a 64 x 64 box."""
    return svg(f'<circle cx="32" cy="32" r="29" fill="{c["face"]}" stroke="{c["rim"]}" '
               f'stroke-width="3"/>{glyph}')


def stroke(c, colour=None, width=5):
    return (f'fill="none" stroke="{colour or c["ink"]}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"')


def pin(colour, x=32, y=12, scale=1.0, outline="#ffffff"):
    return (f'<g transform="translate({x} {y}) scale({scale})">'
            f'<path d="M0 0 C-11 0 -16 9 -13 17 C-10 25 0 34 0 34 C0 34 10 25 13 17 C16 9 11 0 0 0 Z" '
            f'fill="{colour}" stroke="{outline}" stroke-width="2"/>'
            f'<circle cx="0" cy="12" r="5" fill="{outline}"/></g>')


def slash(c):
    return f'<line x1="14" y1="50" x2="50" y2="14" {stroke(c, c["danger"], 5)}/>'


def glyphs(c):
    s = lambda colour=None, width=5: stroke(c, colour, width)
    gear_teeth = "".join(
        f'<rect x="29" y="9" width="6" height="10" rx="1" fill="{c["ink"]}" '
        f'transform="rotate({angle} 32 32)"/>' for angle in range(0, 360, 45))
    crosshair = (f'<circle cx="32" cy="32" r="13" {s()}/>'
                 f'<line x1="32" y1="10" x2="32" y2="20" {s()}/><line x1="32" y1="44" x2="32" y2="54" {s()}/>'
                 f'<line x1="10" y1="32" x2="20" y2="32" {s()}/><line x1="44" y1="32" x2="54" y2="32" {s()}/>')
    globe = (f'<circle cx="32" cy="32" r="18" {s(width=4)}/>'
             f'<ellipse cx="32" cy="32" rx="8" ry="18" {s(width=3)}/>'
             f'<line x1="14" y1="32" x2="50" y2="32" {s(width=3)}/>')
    chest = (f'<rect x="15" y="27" width="34" height="20" rx="3" fill="{c["ink"]}"/>'
             f'<path d="M15 27 Q15 17 32 17 Q49 17 49 27 Z" fill="{c["ink"]}"/>'
             f'<rect x="28" y="25" width="8" height="8" rx="2" fill="{c["face"]}"/>')
    # Across the middle, so that the slash of the off image crosses it once and hides nothing.
    trail = (f'<path d="M12 40 C18 22 26 22 32 32 C38 42 46 42 50 26" {s(width=5)} '
             f'stroke-dasharray="1 8"/><circle cx="50" cy="24" r="6" fill="{c["ink"]}"/>')
    magnifier = (f'<circle cx="28" cy="28" r="13" {s()}/>'
                 f'<line x1="38" y1="38" x2="50" y2="50" {s(width=7)}/>')
    return {
        "zoom_in": magnifier + f'<line x1="21" y1="28" x2="35" y2="28" {s(width=4)}/>'
                               f'<line x1="28" y1="21" x2="28" y2="35" {s(width=4)}/>',
        "zoom_out": magnifier + f'<line x1="21" y1="28" x2="35" y2="28" {s(width=4)}/>',
        "fs_on": "".join(f'<path d="{d}" {s()}/>' for d in (
            "M14 24 V14 H24", "M40 14 H50 V24", "M50 40 V50 H40", "M24 50 H14 V40")),
        "fs_off": "".join(f'<path d="{d}" {s()}/>' for d in (
            "M14 24 H24 V14", "M40 14 V24 H50", "M50 40 H40 V50", "M24 50 V40 H14")),
        "download": f'<path d="M32 12 A20 20 0 1 1 13 26" {s(c["accent"], 6)}/>'
                    f'<path d="M6 20 L13 29 L21 21" {s(c["accent"], 5)}/>',
        "to_gps": crosshair,
        "lock_gps": crosshair + f'<circle cx="32" cy="32" r="7" fill="{c["accent"]}"/>',
        "menu": f'<path d="M26 18 L40 32 L26 46" {s(width=6)}/>',
        "add_landmark": pin(c["accent"], 28, 10, 1.1, c["face"]) +
                        f'<line x1="42" y1="42" x2="56" y2="42" {s(c["ink"], 4)}/>'
                        f'<line x1="49" y1="35" x2="49" y2="49" {s(c["ink"], 4)}/>',
        "target_on": f'<line x1="22" y1="12" x2="22" y2="54" {s(width=4)}/>'
                     f'<path d="M22 13 L48 20 L22 30 Z" fill="{c["danger"]}" stroke="{c["ink"]}" stroke-width="2"/>',
        "target_off": f'<line x1="22" y1="12" x2="22" y2="54" {s(width=4)}/>'
                      f'<path d="M22 13 L48 20 L22 30 Z" {s(width=3)}/>',
        "route_from_gps": f'<circle cx="18" cy="46" r="6" fill="{c["accent"]}"/>'
                          f'<path d="M18 46 C30 46 24 20 44 20" {s(width=4)}/>'
                          f'<path d="M38 13 L46 20 L38 27" {s(width=4)}/>',
        "close": f'<path d="M22 22 L42 42 M42 22 L22 42" {s(c["danger"], 6)}/>',
        "yes": f'<path d="M18 33 L28 43 L47 22" {s(c["accent"], 7)}/>',
        "no": f'<path d="M21 21 L43 43 M43 21 L21 43" {s(c["danger"], 7)}/>',
        "ok": f'<path d="M18 33 L28 43 L47 22" {s(c["accent"], 7)}/>',
        "add": f'<path d="M32 16 V48 M16 32 H48" {s(c["accent"], 7)}/>',
        "save_landmark": pin(c["accent"], 32, 8, 1.0, c["face"]) +
                         f'<path d="M20 50 H44" {s(width=4)}/>',
        "back": f'<path d="M46 36 A15 15 0 1 1 38 19" {s(width=5)}/>'
                f'<path d="M30 12 L39 19 L31 27" {s(width=5)}/>'
                f'<text x="32" y="38" font-family="DejaVu Sans" font-weight="bold" font-size="13" '
                f'text-anchor="middle" fill="{c["ink"]}">N</text>',
        "settings": gear_teeth + f'<circle cx="32" cy="32" r="14" fill="{c["ink"]}"/>'
                                 f'<circle cx="32" cy="32" r="6" fill="{c["face"]}"/>',
        "gps_on": crosshair.replace(c["ink"], c["accent"]) +
                  f'<circle cx="32" cy="32" r="5" fill="{c["accent"]}"/>',
        "gps_off": crosshair.replace(c["ink"], c["off"]) + slash(c),
        "online": globe.replace(c["ink"], c["accent"]),
        "offline": globe.replace(c["ink"], c["off"]) + slash(c),
        "landmarks_on": pin(c["accent"], 32, 12, 1.1, c["face"]),
        "landmarks_off": pin(c["off"], 32, 12, 1.1, c["face"]) + slash(c),
        "geocaches_on": chest.replace(c["ink"], c["accent"]),
        "geocaches_off": chest.replace(c["ink"], c["off"]) + slash(c),
        "track_on": trail.replace(c["ink"], c["accent"]),
        "track_off": trail.replace(c["ink"], c["off"]) + slash(c),
        "calc_route": f'<circle cx="16" cy="46" r="6" fill="{c["ink"]}"/>'
                      f'<path d="M16 46 C28 46 20 22 34 22 H40" {s(width=4)}/>'
                      + pin(c["danger"], 46, 10, 0.6, c["face"]),
        "make_map": f'<path d="M12 18 L24 14 L40 20 L52 16 V46 L40 50 L24 44 L12 48 Z" {s(width=3)}/>'
                    f'<path d="M24 14 V44 M40 20 V50" {s(width=2)}/>'
                    f'<path d="M18 34 L28 28 L36 36 L46 26" {s(c["accent"], 3)}/>',
        "download_tiles": "".join(f'<rect x="{x}" y="{y}" width="12" height="12" {s(width=2)}/>'
                                  for x in (14, 26, 38) for y in (12, 24)) +
                          f'<path d="M32 34 V54 M24 46 L32 54 L40 46" {s(c["accent"], 5)}/>',
    }


THEME_FILES = {
    # glyph: (theme 1 name, theme 2 name, size)
    "fs_on": ("fsOn.png", "fson.png", 48), "fs_off": ("fsOff.png", "fsoff.png", 48),
    "download": ("downloadInd.png", "downloadind.png", 48),
    "zoom_in": ("zoomplus.png", "zoomin.png", 64), "zoom_out": ("zoomminus.png", "zoomout.png", 64),
    "to_gps": ("togps.png", "togps.png", 56), "lock_gps": ("lockgps.png", "lockgps.png", 56),
    "menu": ("menu.png", "menu.png", 48),
    "add_landmark": ("addlandmark.png", "addlandmark.png", 56),
    "target_on": ("settarget_on.png", "settarget_on.png", 56),
    "target_off": ("settarget_off.png", "settarget_off.png", 56),
    "route_from_gps": ("routefromgps.png", "routefromgps.png", 56),
    "close": ("close.png", "remove.png", 40),
    "yes": ("yes.png", "yes.png", 64), "no": ("no.png", "no.png", 64), "ok": ("ok.png", "ok.png", 64),
    "add": ("add.png", "add.png", 56), "save_landmark": ("savelandmark.png", "savelandmark.png", 64),
    "back": ("back.png", "back.png", 48), "settings": ("settings.png", "settings.png", 64),
    "gps_off": ("gpsOff.png", "gpsOff.png", 64), "gps_on": ("gpsOn.png", "gpsOn.png", 64),
    "online": ("online.png", "online.png", 64), "offline": ("offline.png", "offline.png", 64),
    "landmarks_off": ("landmarksOff.png", "landmarksOff.png", 64),
    "landmarks_on": ("landmarksOn.png", "landmarksOn.png", 64),
    "geocaches_off": ("geocachesOff.png", "geocachesOff.png", 64),
    "geocaches_on": ("geocachesOn.png", "geocachesOn.png", 64),
    "track_on": ("trackOn.png", "trackOn.png", 64), "track_off": ("trackOff.png", "trackOff.png", 64),
    "calc_route": ("calcroute.png", "calcroute.png", 64),
    "make_map": ("makemap.png", "makemap.png", 64),
    "download_tiles": ("downloadtiles.png", "downloadtiles.png", 64),
}

ARROW_COLOURS = {"red": "#e03030", "blue": "#2f6fe0", "yellow": "#f0c020", "green": "#30b050"}


def arrow(colour, outline):
    return svg(f'<path d="M20 3 L35 36 L20 28 L5 36 Z" fill="{colour}" stroke="{outline}" '
               f'stroke-width="2.5" stroke-linejoin="round"/>', 40)


def target_arrow():
    return svg('<path d="M20 2 L33 18 H25 V38 H15 V18 H7 Z" fill="#ff9900" stroke="#402000" '
               'stroke-width="2" stroke-linejoin="round"/>', 40)


def point(colour):
    return svg(f'<circle cx="12" cy="12" r="9" fill="{colour}" stroke="white" stroke-width="3"/>'
               f'<circle cx="12" cy="12" r="10.5" fill="none" stroke="#202020" stroke-width="1"/>', 24)


def compass_background():
    marks = "".join(
        f'<line x1="150" y1="14" x2="150" y2="{30 if angle % 90 else 40}" stroke="white" '
        f'stroke-width="{4 if angle % 90 == 0 else 2}" transform="rotate({angle} 150 150)"/>'
        for angle in range(0, 360, 15))
    letters = "".join(
        f'<text x="150" y="70" font-family="DejaVu Sans" font-weight="bold" font-size="28" '
        f'text-anchor="middle" fill="{"#ff5050" if letter == "N" else "white"}" '
        f'transform="rotate({angle} 150 150)">{letter}</text>'
        for angle, letter in ((0, "N"), (90, "E"), (180, "S"), (270, "W")))
    return svg('<circle cx="150" cy="150" r="146" fill="#202830" stroke="#b0b8c0" stroke-width="6"/>'
               + marks + letters, 300)


def compass_needle():
    return svg('<path d="M20 10 L30 150 H10 Z" fill="#e03030"/>'
               '<path d="M20 290 L30 150 H10 Z" fill="#e0e0e0"/>'
               '<circle cx="20" cy="150" r="7" fill="#303030"/>', 40, 300)


def geocache(colour, mark):
    return svg(f'<rect x="3" y="3" width="26" height="26" rx="6" fill="{colour}" stroke="white" '
               f'stroke-width="2.5"/>{mark}', 32)


def face(colour, mouth):
    return svg(f'<circle cx="16" cy="16" r="13.5" fill="{colour}" stroke="#303030" stroke-width="2"/>'
               '<circle cx="11" cy="12.5" r="2.2" fill="#303030"/><circle cx="21" cy="12.5" r="2.2" '
               f'fill="#303030"/><path d="{mouth}" fill="none" stroke="#303030" stroke-width="2.5" '
               'stroke-linecap="round"/>', 32)


def cache_size(red):
    """Four grey squares of growing size and a question mark; the one at index red (4 the
    question mark, None nothing) in red."""
    grey, marked = "#a0a0a0", "#e02020"
    squares = "".join(
        f'<rect x="{x}" y="{28 - side}" width="{side}" height="{side}" '
        f'fill="{marked if red == i else grey}" stroke="#505050" stroke-width="1"/>'
        for i, (x, side) in enumerate(((2, 8), (14, 13), (31, 18), (53, 24))))
    question = (f'<text x="95" y="27" font-family="DejaVu Sans" font-weight="bold" font-size="28" '
                f'text-anchor="middle" fill="{marked if red == 4 else grey}">?</text>')
    return svg(squares + question, 108, 32)


def agent_images(folder):
    green = "#a0f717"
    render(svg(f'<circle cx="2" cy="2" r="2" fill="{green}"/>', 4), os.path.join(folder, "n.png"), 4)
    band = ('<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{green}" stop-opacity="0"/>'
            f'<stop offset="0.5" stop-color="{green}" stop-opacity="{{alpha}}"/>'
            f'<stop offset="1" stop-color="{green}" stop-opacity="0"/></linearGradient></defs>'
            '<rect width="800" height="{height}" fill="url(#g)"/>')
    render(svg(band.format(alpha=0.35, height=60), 800, 60), os.path.join(folder, "band.png"), (800, 60))
    render(svg(band.format(alpha=0.6, height=12), 800, 12), os.path.join(folder, "band2.png"), (800, 12))
    render(svg(f'<rect x="2.5" y="2.5" width="11" height="11" fill="none" stroke="{green}" '
               'stroke-width="5" stroke-opacity="0.8"/>', 16), os.path.join(folder, "border.png"), 16)
    render(svg(f'<circle cx="20" cy="20" r="12" fill="none" stroke="{green}" stroke-width="3"/>'
               f'<path d="M20 2 V14 M20 26 V38 M2 20 H14 M26 20 H38" stroke="{green}" stroke-width="3"/>',
               40), os.path.join(folder, "sight.png"), 40)
    lines = "".join(f'<line x1="{i}" y1="0" x2="{i}" y2="256" stroke="{green}" stroke-width="1"/>'
                    f'<line x1="0" y1="{i}" x2="256" y2="{i}" stroke="{green}" stroke-width="1"/>'
                    for i in range(0, 256, 32))
    render(svg(lines + f'<rect x="0.5" y="0.5" width="255" height="255" fill="none" stroke="{green}" '
               'stroke-width="2"/>', 256), os.path.join(folder, "grid.png"), 256)


def window_icon():
    return svg('<rect x="2" y="2" width="60" height="60" rx="12" fill="#3b3470"/>'
               '<path d="M10 18 L24 13 L40 19 L54 14 V46 L40 51 L24 45 L10 50 Z" fill="#ada7db" '
               'stroke="#ffffff" stroke-width="2" stroke-linejoin="round"/>'
               '<path d="M24 13 V45 M40 19 V51" stroke="#ffffff" stroke-width="1.5"/>'
               + pin("#e03030", 32, 14, 0.8, "#ffffff"))


def main():
    if subprocess.run(["which", "rsvg-convert"], capture_output=True).returncode != 0:
        sys.exit("make-assets: rsvg-convert is missing (apt-get install librsvg2-bin)")
    qml = os.path.join(ROOT, "qml")
    for theme, colours in THEMES.items():
        drawings = glyphs(colours)
        for glyph, names in THEME_FILES.items():
            name = names[0] if theme == "theme_1" else names[1]
            render(button(colours, drawings[glyph]), os.path.join(qml, theme, name), names[2])
        outline = "#ffffff" if theme == "theme_1" else "#101010"
        for colour, fill in ARROW_COLOURS.items():
            render(arrow(fill, outline), os.path.join(qml, theme, f"arrow_{colour}.png"), 40)
    render(target_arrow(), os.path.join(qml, "theme_1", "arrow.png"), 40)
    for colour, fill in (("green", "#30b050"), ("blue", "#2f6fe0"), ("red", "#e03030")):
        render(point(fill), os.path.join(qml, "images", f"{colour}_point.png"), 24)
    render(compass_background(), os.path.join(qml, "images", "compass_bg.png"), 300)
    render(compass_needle(), os.path.join(qml, "images", "compass_needle.png"), (40, 300))
    tick = '<path d="M9 16 L14 21 L23 11" fill="none" stroke="white" stroke-width="3.5" stroke-linecap="round"/>'
    letter = ('<text x="16" y="23" font-family="DejaVu Sans" font-weight="bold" font-size="18" '
              'text-anchor="middle" fill="white">{}</text>')
    render(geocache("#808080", tick), os.path.join(qml, "geocache_icons", "found.png"), 32)
    render(geocache("#2e8b3a", letter.format("T")), os.path.join(qml, "geocache_icons", "tradi_cache.png"), 32)
    render(geocache("#d08a10", letter.format("M")), os.path.join(qml, "geocache_icons", "multi_cache.png"), 32)
    render(geocache("#2f5fc0", letter.format("?")), os.path.join(qml, "geocache_icons", "mystery_cache.png"), 32)
    icons = os.path.join(qml, "geocache_icons")
    render(face("#e02828", "M10 24 Q16 18 22 24"), os.path.join(icons, "notfound.png"), 32)
    for name, red in (("micro", 0), ("small", 1), ("regular", 2), ("large", 3), ("other", 4),
                      ("nosize", None)):
        render(cache_size(red), os.path.join(icons, f"{name}.png"), (108, 32))
    agent_images(os.path.join(qml, "theme_secret_agent", "images"))
    render(window_icon(), os.path.join(ROOT, "images", "icon.png"), 64)


if __name__ == "__main__":
    main()
