"""The demo map that scripts/run.sh shows: generated terrain with shaded relief, lakes, a
labelled graticule and a few named places, served as one WMS layer "demo" in several grids, and
the Zorvi settings files that point at it.

Everything is made here from formulas: nothing is downloaded and no binary is kept in the
repository. The places are invented; only the grids are real.
"""

import math
import os
import subprocess
import urllib.parse

# The terrain covers this square of EPSG:3067 (ETRS-TM35FIN), in metres.
BOUNDS = (300000, 6700000, 500000, 6900000)
CELL_SIZE = 400
PLACES = [
    ("Harjula", 352000, 6788000),
    ("Koskenkylä", 431000, 6752000),
    ("Vaaramaa", 468000, 6861000),
    ("Lahdenpää", 389000, 6846000),
    ("Saarela", 327000, 6722000),
    ("Ylämaa", 455000, 6716000),
]
COLOURS = """\
-100 70 120 190
0 120 170 225
1 150 190 120
60 190 210 140
120 215 200 150
190 190 160 120
260 235 235 235
"""
# Served grids: (server name in Zorvi, map name, EPSG code).
GRIDS = [
    ("Demo 3067", "Demo ETRS-TM35FIN", 3067),
    ("Demo 3006", "Demo SWEREF99 TM", 3006),
    ("Demo 32635", "Demo UTM 35N", 32635),
    ("Demo 900913", "Demo Mercator", 900913),
]
# Zoom steps as metres per pixel, widest tiles first; Zorvi stores a pixel's diagonal.
METRES_PER_PIXEL = [400, 200, 100, 50, 25, 12.5, 6.25]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def elevation(x, y):
    """Metres above the lakes at a point of the square, smooth and deterministic."""
    minx, miny, maxx, maxy = BOUNDS
    u = (x - minx) / (maxx - minx)
    v = (y - miny) / (maxy - miny)
    height = 90.0 + 140.0 * v - 40.0 * u
    for amplitude, frequency, phase in ((45, 3.1, 0.4), (25, 7.3, 1.9), (12, 13.7, 2.6),
                                        (6, 29.0, 0.7)):
        height += amplitude * math.sin(frequency * u * math.pi + phase) \
            * math.cos(frequency * 0.83 * v * math.pi - phase)
    for cx, cy, radius, depth in ((0.35, 0.45, 0.12, 260), (0.7, 0.25, 0.09, 230),
                                  (0.55, 0.72, 0.07, 250), (0.15, 0.2, 0.1, 220),
                                  (0.85, 0.6, 0.05, 240)):
        distance = (u - cx) ** 2 + (v - cy) ** 2
        height -= depth * math.exp(-distance / (radius * radius))
    return max(height, -20.0)


def write_dem(path):
    minx, miny, maxx, maxy = BOUNDS
    columns = (maxx - minx) // CELL_SIZE
    rows = (maxy - miny) // CELL_SIZE
    lines = [f"ncols {columns}", f"nrows {rows}", f"xllcorner {minx}", f"yllcorner {miny}",
             f"cellsize {CELL_SIZE}"]
    for row in range(rows):
        y = maxy - (row + 0.5) * CELL_SIZE
        lines.append(" ".join(f"{elevation(minx + (column + 0.5) * CELL_SIZE, y):.1f}"
                              for column in range(columns)))
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


def generate(work_data, run_tool):
    """Writes the terrain rasters into the data folder."""
    dem_text = os.path.join(work_data, "demo_dem.asc")
    dem = os.path.join(work_data, "demo_dem.tif")
    colours = os.path.join(work_data, "demo_colours.txt")
    write_dem(dem_text)
    with open(colours, "w", encoding="utf-8") as file:
        file.write(COLOURS)
    run_tool(["gdal_translate", "-q", "-a_srs", "EPSG:3067", dem_text, dem])
    run_tool(["gdaldem", "color-relief", "-q", dem, colours,
              os.path.join(work_data, "demo_colour.tif")])
    run_tool(["gdaldem", "hillshade", "-q", "-z", "12", dem,
              os.path.join(work_data, "demo_hillshade.tif")])
    with open(os.path.join(work_data, "demo_fonts.txt"), "w", encoding="utf-8") as file:
        file.write(f"sans {FONT}\n")


def mapfile_text(work_data):
    minx, miny, maxx, maxy = BOUNDS
    codes = " ".join(f"EPSG:{epsg}" for _, _, epsg in GRIDS) + " EPSG:4326"
    places = "".join(f'    FEATURE POINTS {x} {y} END TEXT "{name}" END\n'
                     for name, x, y in PLACES)

    def layer(name, title, body, epsg=3067):
        return f"""  LAYER
    NAME "{name}"
    GROUP "demo"
    STATUS ON
    PROJECTION "init=epsg:{epsg}" END
{body}    METADATA
      "wms_title" "{title}"
      "wms_group_title" "Demo map"
      "wms_srs" "{codes}"
      "wms_extent" "{minx} {miny} {maxx} {maxy}"
    END
  END
"""

    label = """      LABEL
        TYPE TRUETYPE
        FONT "sans"
        SIZE {size}
        COLOR {colour}
        OUTLINECOLOR 255 255 255
        OUTLINEWIDTH 2
        POSITION {position}
        PARTIALS FALSE
        BUFFER 4
      END
"""
    # The grid labels its lines at every image edge, so each tile would repeat them: the
    # crossings carry one label each instead.
    graticule = """    TYPE LINE
    CLASS
      STYLE COLOR 90 90 90 WIDTH 1 END
    END
    GRID
      MININTERVAL 0.25
      MAXINTERVAL 1
      MAXARCS 12
      MAXSUBDIVIDE 64
    END
"""
    crossing_layer = """    TYPE POINT
""" + crossings() + """    CLASS
""" + label.format(size=7, colour="60 60 60", position="UR") + """    END
"""
    place_layer = """    TYPE POINT
""" + places + """    CLASS
      STYLE SYMBOL "dot" SIZE 7 COLOR 150 20 20 OUTLINECOLOR 255 255 255 END
""" + label.format(size=10, colour="20 20 20", position="UR") + """    END
"""
    layers = (layer("demo_colour", "Terrain", '    TYPE RASTER\n    DATA "demo_colour.tif"\n')
              + layer("demo_hillshade", "Shaded relief",
                      '    TYPE RASTER\n    DATA "demo_hillshade.tif"\n'
                      '    COMPOSITE OPACITY 55 END\n')
              + layer("demo_graticule", "Graticule", graticule, epsg=4326)
              + layer("demo_crossings", "Graticule labels", crossing_layer, epsg=4326)
              + layer("demo_places", "Places", place_layer))
    fontset = os.path.join(work_data, "demo_fonts.txt")
    return f"""# Generated by tests/wmsserver/demo.py; edits are overwritten at the next start.
MAP
  NAME "zorvi_demo"
  EXTENT {minx} {miny} {maxx} {maxy}
  SIZE 256 256
  MAXSIZE 4096
  UNITS METERS
  IMAGECOLOR 255 255 255
  SHAPEPATH "{work_data}"
  FONTSET "{fontset}"
  PROJECTION "init=epsg:3067" END
  SYMBOL
    NAME "dot"
    TYPE ELLIPSE
    FILLED TRUE
    POINTS 1 1 END
  END
  WEB
    METADATA
      "wms_title" "Zorvi demo map"
      "wms_abstract" "Generated terrain, graticule and invented places"
      "wms_srs" "{codes}"
      "wms_enable_request" "*"
    END
  END
{layers}END
"""


def degrees_text(value, positive, negative):
    degrees = int(abs(value))
    minutes = round((abs(value) - degrees) * 60)
    return f"{degrees}°{minutes:02d}'{positive if value >= 0 else negative}"


def crossings():
    """One labelled point per crossing of the quarter-degree graticule around the terrain."""
    features = []
    for lat_step in range(59 * 4, 63 * 4 + 1):
        for lon_step in range(22 * 4, 28 * 4 + 1):
            lat, lon = lat_step / 4, lon_step / 4
            text = f"{degrees_text(lat, 'N', 'S')} {degrees_text(lon, 'E', 'W')}"
            features.append(f'    FEATURE POINTS {lon} {lat} END TEXT "{text}" END\n')
    return "".join(features)


def projected_bounds(epsg):
    """The terrain square in another grid, as (minx, miny, maxx, maxy), through PROJ's cs2cs."""
    minx, miny, maxx, maxy = BOUNDS
    points = []
    steps = 8
    for i in range(steps + 1):
        for j in range(steps + 1):
            points.append(f"{minx + (maxx - minx) * i / steps} {miny + (maxy - miny) * j / steps}")
    target = "EPSG:3857" if epsg == 900913 else f"EPSG:{epsg}"
    result = subprocess.run(["cs2cs", "-f", "%.3f", "EPSG:3067", target],
                            input="\n".join(points) + "\n", capture_output=True, text=True,
                            check=True)
    xs, ys = [], []
    for line in result.stdout.splitlines():
        first, second = line.split()[:2]
        # cs2cs writes northing first for the north-first grids.
        x, y = (float(second), float(first)) if epsg == 3006 else (float(first), float(second))
        xs.append(x)
        ys.append(y)
    return min(xs), min(ys), max(xs), max(ys)


def scale_text(metres_per_pixel):
    return f"{metres_per_pixel * math.sqrt(2.0):.10f}"


def write_settings(url, settings_dir):
    """Prepares Zorvi's settings folder for the demo server at url. A file that is missing is
    written: "wms_settings.ini" with one server per grid, "map_settings.ini" with one map per
    grid, a "settings.ini" that opens the first demo map. A "wms_settings.ini" that is there
    gets only the demo servers' address changed, so what the user added stays byte for byte."""
    os.makedirs(settings_dir, exist_ok=True)
    wms_file = os.path.join(settings_dir, "wms_settings.ini")
    if os.path.exists(wms_file):
        update_demo_urls(wms_file, url)
    else:
        write_text(wms_file, servers_text(url))
    map_file = os.path.join(settings_dir, "map_settings.ini")
    if not os.path.exists(map_file):
        write_text(map_file, maps_text())
    settings = os.path.join(settings_dir, "settings.ini")
    if not os.path.exists(settings):
        write_text(settings, start_settings_text())


def servers_text(url):
    hint_min = scale_text(METRES_PER_PIXEL[-1] / 2)
    hint_max = scale_text(METRES_PER_PIXEL[0] * 2)
    groups = []
    for server, _, epsg in GRIDS:
        minx, miny, maxx, maxy = projected_bounds(epsg)
        groups.append(f"""[{server}]
url={url}
version=1.1.1
referer=
userAgent=
cookieName=
cookieValue=
cookieUrl=
layer\\size=1
layer\\1\\name=demo
layer\\1\\title=Demo map
layer\\1\\epsg={epsg}
layer\\1\\scaleHintMin={hint_min}
layer\\1\\scaleHintMax={hint_max}
layer\\1\\imageFormat=image/png
layer\\1\\minx={minx:.3f}
layer\\1\\miny={miny:.3f}
layer\\1\\maxx={maxx:.3f}
layer\\1\\maxy={maxy:.3f}
""")
    return "\n".join(groups)


def maps_text():
    scales = ", ".join(scale_text(mpp) for mpp in reversed(METRES_PER_PIXEL))
    groups = []
    for server, map_name, epsg in GRIDS:
        groups.append(f"""[{map_name}]
type=baseMap
epsg={epsg}
baseCoordLat=0
baseCoordLon=0
layer\\size=1
layer\\1\\name=demo
layer\\1\\wms={server}
layer\\1\\scales={scales}
""")
    return "\n".join(groups)


def start_settings_text():
    middle_e = (BOUNDS[0] + BOUNDS[2]) / 2
    middle_n = (BOUNDS[1] + BOUNDS[3]) / 2
    result = subprocess.run(["cs2cs", "-f", "%.6f", "EPSG:3067", "EPSG:4326"],
                            input=f"{middle_e} {middle_n}\n", capture_output=True, text=True,
                            check=True)
    latitude, longitude = result.stdout.split()[:2]
    return f"""[General]
latitude={latitude}
longitude={longitude}
baseMap={GRIDS[0][1]}
layer=demo
scale={scale_text(METRES_PER_PIXEL[2])}
useWms=true
"""


def update_demo_urls(path, url):
    """Sets the "url" of the demo servers' groups; every other byte of the file stays."""
    demo_servers = {server for server, _, _ in GRIDS}
    with open(path, "rb") as file:
        lines = file.read().splitlines(keepends=True)
    section = None
    changed = False
    for i, line in enumerate(lines):
        text = line.decode("utf-8", errors="surrogateescape")
        stripped = text.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            # Zorvi writes a group name as QSettings does, with a space as "%20".
            section = urllib.parse.unquote(stripped[1:-1])
        elif section in demo_servers and stripped.split("=", 1)[0].strip() == "url":
            ending = text[len(text.rstrip("\r\n")):]
            new_line = f"url={url}{ending}".encode("utf-8")
            changed = changed or new_line != line
            lines[i] = new_line
    if changed:
        write_bytes(path, b"".join(lines))


def write_bytes(path, content):
    # Written aside and renamed so that a reader never sees half a file.
    partial = path + ".partial"
    with open(partial, "wb") as file:
        file.write(content)
    os.replace(partial, path)


def write_text(path, text):
    # Written aside and renamed so that a reader never sees half a file.
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(partial, path)
