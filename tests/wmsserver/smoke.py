#!/usr/bin/env python3
"""Checks the running WMS test server with curl, xmllint and gdallocationinfo, and that it
serves what tests/common/wmstestserver.h promises.

    smoke.py HEADER   (ZORVI_WMS_SERVER_URL_FILE names the file holding the service URL)
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

NORTH_FIRST_IN_1_3_0 = {3006, 3045, 31467}
OTHER_LAYERS = ["overlay", "no_scalehint", "group", "group_a", "group_b", "roads"]
RASTER_ROW = re.compile(r'\{\s*(\d+),\s*QStringLiteral\("(\w+)"\),\s*(\d+),\s*(\d+),\s*(\d+),'
                        r'\s*(\d+),\s*qRgb\((\d+),\s*(\d+),\s*(\d+)\)\s*\}')
COLOUR_CONSTANT = re.compile(r"WmsTest(\w+)Colour\s*=\s*qRgb\((\d+),\s*(\d+),\s*(\d+)\)")
# Probes of the other layers over the bounds of raster_3067 at 256 x 256 pixels, row 0 at the
# top: layer, the header's colour constant, column, row, and whether alpha 0 is expected.
OTHER_PROBES = [
    ("no_scalehint", "NoScaleHint", 128, 128, False),
    ("group_a", "GroupA", 128, 128, False),
    ("group_b", "GroupB", 128, 128, False),
    ("group", "GroupB", 128, 128, False),
    ("overlay", "Overlay", 64, 128, False),
    ("overlay", "Overlay", 192, 128, True),
    ("roads", "Road", 128, 128, False),
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL: {message}", flush=True)
    return condition


def read_header(header):
    """Returns the raster rows and the named colours of the header."""
    with open(header, encoding="utf-8") as file:
        text = file.read()
    rasters = [{"epsg": int(row[0]), "name": row[1],
                "bounds": tuple(float(v) for v in row[2:6]),
                "colour": tuple(int(v) for v in row[6:9])} for row in RASTER_ROW.findall(text)]
    colours = {row[0]: tuple(int(v) for v in row[1:4]) for row in COLOUR_CONSTANT.findall(text)}
    return rasters, colours


def fetch(url, query, path):
    """Writes the reply's body to path and returns its content type."""
    result = subprocess.run(["curl", "-sS", "--max-time", "30", "-o", path,
                             "-w", "%{http_code} %{content_type}", f"{url}?{query}"],
                            capture_output=True, text=True, check=False)
    if not check(result.returncode == 0, f"curl {query}: {result.stderr.strip()}"):
        return ""
    status, _, content_type = result.stdout.partition(" ")
    check(status == "200", f"{query}: HTTP status {status}")
    return content_type


def get_map(url, layer, epsg, bounds, path, extra=""):
    box = ",".join(f"{v:.0f}" for v in bounds)
    return fetch(url, f"SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&FORMAT=image/png&LAYERS={layer}"
                      f"&SRS=EPSG:{epsg}&BBOX={box}&WIDTH=256&HEIGHT=256&STYLES={extra}", path)


def pixel(path, column, row):
    result = subprocess.run(["gdallocationinfo", "-valonly", path, str(column), str(row)],
                            capture_output=True, text=True, check=False)
    return tuple(int(v) for v in result.stdout.split()) if result.returncode == 0 else None


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


def named_layers(capabilities):
    """Maps each named layer to its {code: (minx, miny, maxx, maxy)} bounding boxes."""
    layers = {}
    for layer in capabilities.iter():
        if local_name(layer.tag) != "Layer":
            continue
        name = next((child.text for child in layer if local_name(child.tag) == "Name"), None)
        layers[name] = {
            box.get("SRS") or box.get("CRS"):
                tuple(float(box.get(key)) for key in ("minx", "miny", "maxx", "maxy"))
            for box in layer if local_name(box.tag) == "BoundingBox"}
    return layers


def check_capabilities(url, version, rasters, work):
    path = os.path.join(work, f"capabilities-{version}.xml")
    content_type = fetch(url, f"SERVICE=WMS&VERSION={version}&REQUEST=GetCapabilities", path)
    check("xml" in content_type, f"capabilities {version}: content type {content_type}")
    lint = subprocess.run(["xmllint", "--noout", "--nonet", path], capture_output=True, text=True,
                          check=False)
    if not check(lint.returncode == 0, f"capabilities {version}: {lint.stderr.strip()}"):
        return
    layers = named_layers(ElementTree.parse(path).getroot())
    for name in OTHER_LAYERS:
        check(name in layers, f"capabilities {version}: no layer {name}")
    for raster in rasters:
        code = f"EPSG:{raster['epsg']}"
        minx, miny, maxx, maxy = raster["bounds"]
        expected = (minx, miny, maxx, maxy)
        if version == "1.3.0" and raster["epsg"] in NORTH_FIRST_IN_1_3_0:
            expected = (miny, minx, maxy, maxx)
        actual = layers.get(raster["name"], {}).get(code)
        check(actual == expected, f"capabilities {version}: {raster['name']} box in {code} is "
                                  f"{actual}, the header says {expected}")


def check_raster(url, raster, work):
    minx, miny, maxx, maxy = raster["bounds"]
    # The middle 80 km of the layer, so that the whole tile lies inside the raster.
    margin = (maxx - minx) / 10
    inner = (minx + margin, miny + margin, maxx - margin, maxy - margin)
    path = os.path.join(work, f"{raster['name']}.png")
    content_type = get_map(url, raster["name"], raster["epsg"], inner, path)
    if check(content_type == "image/png", f"{raster['name']}: content type {content_type}"):
        centre = pixel(path, 128, 128)
        check(centre == raster["colour"],
              f"{raster['name']}: centre pixel {centre}, the header says {raster['colour']}")


def check_other_layers(url, bounds, colours, work):
    for index, (layer, constant, column, row, transparent) in enumerate(OTHER_PROBES):
        path = os.path.join(work, f"other-{index}.png")
        content_type = get_map(url, layer, 3067, bounds, path, "&TRANSPARENT=true")
        if not check(content_type == "image/png", f"{layer}: content type {content_type}"):
            continue
        value = pixel(path, column, row)
        if transparent:
            check(value is not None and len(value) == 4 and value[3] == 0,
                  f"{layer}: pixel {column},{row} is {value}, not transparent")
        else:
            expected = colours.get(constant)
            check(value is not None and value[:3] == expected and value[3:] in ((), (255,)),
                  f"{layer}: pixel {column},{row} is {value}, the header says {expected}")


def check_unknown_layer(url, work):
    path = os.path.join(work, "unknown.xml")
    content_type = get_map(url, "no_such_layer", 3067, (360000, 6660000, 440000, 6740000), path)
    check(content_type.startswith("application/vnd.ogc.se_xml"),
          f"unknown layer: content type {content_type}")
    with open(path, encoding="utf-8", errors="replace") as file:
        check("ServiceException" in file.read(), "unknown layer: no ServiceException")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    url_file = os.environ.get("ZORVI_WMS_SERVER_URL_FILE", "")
    try:
        with open(url_file, encoding="utf-8") as file:
            url = file.readline().strip()
    except OSError as error:
        print(f"FAIL: no server URL in '{url_file}' ({error.strerror}): is the fixture up?")
        return 1
    rasters, colours = read_header(sys.argv[1])
    check(len(rasters) == 9, f"the header lists {len(rasters)} rasters, not 9")
    bounds_3067 = next((r["bounds"] for r in rasters if r["epsg"] == 3067), None)
    with tempfile.TemporaryDirectory(prefix="wmsserver-smoke-") as work:
        for version in ("1.1.1", "1.3.0"):
            check_capabilities(url, version, rasters, work)
        for raster in rasters:
            check_raster(url, raster, work)
        if check(bounds_3067 is not None, "the header has no raster_3067"):
            check_other_layers(url, bounds_3067, colours, work)
        check_unknown_layer(url, work)
    print(f"{url}: capabilities 1.1.1 and 1.3.0, GetMap of every layer, unknown layer: "
          f"{'FAILED' if failures else 'ok'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
