#!/usr/bin/env python3
"""MapServer WMS test server for Zorvi's tests.

Generates constant-colour rasters in every grid the system supports, writes a mapfile and a
MapServer config into a work folder, and serves the mapserv CGI over HTTP on 127.0.0.1.

    wmsserver.py start --work-dir DIR [--port N]  prepare, start in the background, wait for it
    wmsserver.py stop --work-dir DIR              stop the background server (idempotent)
    wmsserver.py serve --work-dir DIR [--port N]  prepare and serve in the foreground (Ctrl-C)
    wmsserver.py prepare --work-dir DIR           only generate the rasters, into DIR/data
    wmsserver.py demo-settings --url URL --settings-dir DIR
                                                  write Zorvi's settings for the demo map at URL
                                                  where missing; else point the demo servers at URL

With --demo, start and serve give the demo map of demo.py (one layer "demo" in several grids)
instead of the test layers.

With --data-dir DATA, start and serve read the rasters that prepare wrote into DATA instead of
generating their own, so that several servers share one set (and none writes it while another
reads it).

The service URL (http://127.0.0.1:PORT/wms) is written to DIR/url.txt once the server listens.
Port 0, the default, lets the system pick a free port; ZORVI_WMS_SERVER_PORT sets a fixed one.
The layer table below must match tests/common/wmstestserver.h; the smoke test checks that it does.
"""

import argparse
import errno
import hashlib
import http.server
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import demo
from demo import write_text

MAPSERV = os.environ.get("ZORVI_MAPSERV", "/usr/lib/cgi-bin/mapserv")
HOST = "127.0.0.1"
SERVICE_PATH = "/wms"
CGI_TIMEOUT_SECONDS = 30
# A loaded machine (ctest -j on every core) can take long over the first mapserv run.
START_TIMEOUT_SECONDS = 90
STOP_TIMEOUT_SECONDS = 5
# A server left behind by an interrupted ctest run ends itself after this long without requests.
IDLE_TIMEOUT_SECONDS = 30 * 60
RASTER_SIZE = 256

# Raster layer "raster_<code>" of each grid: bounds (minx, miny, maxx, maxy) in the grid's own
# easting/northing, 100 km squares whose corners MapServer prints exactly, and an opaque colour.
RASTERS = [
    (3006, (600000, 6500000, 700000, 6600000), (220, 40, 40)),
    (3045, (400000, 6800000, 500000, 6900000), (40, 160, 60)),
    (3067, (350000, 6650000, 450000, 6750000), (40, 80, 220)),
    (31467, (3450000, 5500000, 3550000, 5600000), (230, 180, 30)),
    (32632, (450000, 5300000, 550000, 5400000), (150, 60, 200)),
    (32633, (350000, 5750000, 450000, 5850000), (30, 180, 190)),
    (32634, (450000, 6100000, 550000, 6200000), (200, 100, 40)),
    (32635, (500000, 7000000, 600000, 7100000), (120, 120, 30)),
    (900913, (2700000, 8400000, 2800000, 8500000), (230, 90, 160)),
]
# The other layers are all in EPSG:3067 and cover the bounds of raster_3067.
EXTRA_BOUNDS = RASTERS[2][1]
NO_SCALEHINT_COLOUR = (90, 90, 90)
GROUP_A_COLOUR = (0, 100, 0)
GROUP_B_COLOUR = (100, 0, 0)
# The overlay is opaque in the west half of its bounds and fully transparent in the east half.
OVERLAY_COLOUR = (255, 0, 255)
ROAD_COLOUR = (0, 0, 0)
SCALE_DENOMINATORS = (1000, 2000000)
ROADS_SCALE_DENOMINATORS = (500, 1500000)


class FixtureError(Exception):
    """A failure whose message tells the user what to do."""


def log(message):
    print(f"wmsserver: {message}", flush=True)


# ---------------------------------------------------------------------------------------------
# Work folder contents


class WorkDir:
    def __init__(self, path, data=None):
        self.path = os.path.abspath(path)
        self.shared_data = data is not None
        self.data = os.path.abspath(data) if self.shared_data else os.path.join(self.path, "data")
        self.mapfile = os.path.join(self.path, "zorvi.map")
        self.config = os.path.join(self.path, "mapserver.conf")
        self.pid_file = os.path.join(self.path, "server.pid")
        self.url_file = os.path.join(self.path, "url.txt")
        self.log_file = os.path.join(self.path, "server.log")
        self.stamp = os.path.join(self.data, "stamp")

    def ensure_writable(self):
        try:
            os.makedirs(self.path, exist_ok=True)
            if not self.shared_data:
                os.makedirs(self.data, exist_ok=True)
            probe = os.path.join(self.path, ".write-probe")
            with open(probe, "w", encoding="utf-8") as file:
                file.write("ok")
            os.remove(probe)
        except OSError as error:
            raise FixtureError(
                f"cannot write the work folder {self.path}: {error.strerror}") from error


def run_tool(arguments):
    try:
        result = subprocess.run(arguments, capture_output=True, text=True, timeout=60, check=False)
    except FileNotFoundError as error:
        raise FixtureError(f"{arguments[0]} is missing: install gdal-bin "
                           "(bash scripts/install-deps.sh)") from error
    if result.returncode != 0:
        raise FixtureError(f"{' '.join(arguments)} failed:\n{result.stderr.strip()}")


def geotiff(work, name, epsg, bounds, burn, bands=3, options=()):
    minx, miny, maxx, maxy = bounds
    path = os.path.join(work.data, name + ".tif")
    run_tool(["gdal_create", "-q", "-of", "GTiff", "-ot", "Byte", "-outsize", str(RASTER_SIZE),
              str(RASTER_SIZE), "-bands", str(bands), "-burn", *[str(v) for v in burn],
              "-a_srs", f"EPSG:{epsg}", "-a_ullr", str(minx), str(maxy), str(maxx), str(miny),
              *options, path])
    return path


def make_overlay(work):
    minx, miny, maxx, maxy = EXTRA_BOUNDS
    path = geotiff(work, "overlay", 3067, EXTRA_BOUNDS, (*OVERLAY_COLOUR, 255), bands=4,
                   options=("-co", "ALPHA=YES"))
    middle = (minx + maxx) / 2
    east = os.path.join(work.data, "overlay_east.geojson")
    write_text(east, '{"type": "FeatureCollection", '
               '"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3067"}}, '
               '"features": [{"type": "Feature", '
               '"properties": {}, "geometry": {"type": "Polygon", "coordinates": '
               f'[[[{middle}, {miny}], [{maxx}, {miny}], [{maxx}, {maxy}], [{middle}, {maxy}], '
               f'[{middle}, {miny}]]]}}}}]}}\n')
    run_tool(["gdal_rasterize", "-q", "-b", "4", "-burn", "0", east, path])


def generate_data(work):
    """Writes the rasters unless those of this very script are there already."""
    with open(__file__, "rb") as file:
        fingerprint = hashlib.sha256(file.read()).hexdigest()
    try:
        with open(work.stamp, encoding="utf-8") as file:
            if file.read().strip() == fingerprint:
                return
    except OSError:
        pass
    if work.shared_data:
        raise FixtureError(f"the rasters in {work.data} are missing or stale: run "
                           f"wmsserver.py prepare --work-dir {os.path.dirname(work.data)}")
    for epsg, bounds, colour in RASTERS:
        geotiff(work, f"raster_{epsg}", epsg, bounds, colour)
    geotiff(work, "no_scalehint", 3067, EXTRA_BOUNDS, NO_SCALEHINT_COLOUR)
    geotiff(work, "group_a", 3067, EXTRA_BOUNDS, GROUP_A_COLOUR)
    geotiff(work, "group_b", 3067, EXTRA_BOUNDS, GROUP_B_COLOUR)
    make_overlay(work)
    write_text(work.stamp, fingerprint + "\n")


def layer_block(name, title, epsg, bounds, body, scale=SCALE_DENOMINATORS, extra_metadata=""):
    scale_lines = ""
    if scale:
        scale_lines = f"    MINSCALEDENOM {scale[0]}\n    MAXSCALEDENOM {scale[1]}\n"
    minx, miny, maxx, maxy = bounds
    return f"""  LAYER
    NAME "{name}"
    STATUS ON
    PROJECTION "init=epsg:{epsg}" END
    EXTENT {minx} {miny} {maxx} {maxy}
{scale_lines}{body}    METADATA
      "wms_title" "{title}"
      "wms_srs" "EPSG:{epsg}"
      "wms_extent" "{minx} {miny} {maxx} {maxy}"
{extra_metadata}    END
  END
"""


def raster_body(name):
    return f'    TYPE RASTER\n    DATA "{name}.tif"\n'


def mapfile_text(work):
    # "init=epsg:<code>" gives each layer PROJ's definition of the code, which equals the
    # system's own; since a request's SRS loads the same string, MapServer draws without warping.
    codes = " ".join(f"EPSG:{epsg}" for epsg, _, _ in RASTERS)
    minx, miny, maxx, maxy = EXTRA_BOUNDS
    layers = []
    for epsg, bounds, _ in RASTERS:
        name = f"raster_{epsg}"
        layers.append(layer_block(name, f"Raster EPSG:{epsg}", epsg, bounds, raster_body(name)))
    layers.append(layer_block("overlay", "Overlay", 3067, EXTRA_BOUNDS, raster_body("overlay")))
    layers.append(layer_block("no_scalehint", "No scale hint", 3067, EXTRA_BOUNDS,
                              raster_body("no_scalehint"), scale=None))
    for leaf, title in (("group_a", "Group A"), ("group_b", "Group B")):
        layers.append(layer_block(leaf, title, 3067, EXTRA_BOUNDS,
                                  raster_body(leaf) + '    GROUP "group"\n',
                                  extra_metadata='      "wms_group_title" "Group"\n'))
    middle_x = (minx + maxx) // 2
    middle_y = (miny + maxy) // 2
    red, green, blue = ROAD_COLOUR
    roads = f"""    TYPE LINE
    FEATURE POINTS {minx} {middle_y} {maxx} {middle_y} END END
    FEATURE POINTS {middle_x} {miny} {middle_x} {maxy} END END
    CLASS
      NAME "road"
      STYLE COLOR {red} {green} {blue} WIDTH 4 END
    END
"""
    layers.append(layer_block("roads", "Roads", 3067, EXTRA_BOUNDS, roads,
                              scale=ROADS_SCALE_DENOMINATORS))
    return f"""# Generated by tests/wmsserver/wmsserver.py; edits are overwritten at the next start.
MAP
  NAME "zorvi_test"
  EXTENT {minx} {miny} {maxx} {maxy}
  SIZE {RASTER_SIZE} {RASTER_SIZE}
  MAXSIZE 4096
  UNITS METERS
  IMAGECOLOR 255 255 255
  SHAPEPATH "{work.data}"
  PROJECTION "init=epsg:3067" END
  WEB
    METADATA
      "wms_title" "Zorvi WMS test server"
      "wms_abstract" "Generated test layers"
      "wms_srs" "{codes}"
      "wms_enable_request" "*"
    END
  END
{"".join(layers)}END
"""


def generate_demo_data(work):
    """Writes the demo rasters unless those of this very demo are there already."""
    with open(demo.__file__, "rb") as file:
        fingerprint = hashlib.sha256(file.read()).hexdigest()
    stamp = work.stamp + "-demo"
    try:
        with open(stamp, encoding="utf-8") as file:
            if file.read().strip() == fingerprint:
                return
    except OSError:
        pass
    demo.generate(work.data, run_tool)
    write_text(stamp, fingerprint + "\n")


def prepare(work, with_demo=False):
    work.ensure_writable()
    if work.shared_data and with_demo:
        raise FixtureError("--data-dir holds the test layers, not the demo map")
    if not os.access(MAPSERV, os.X_OK):
        raise FixtureError(f"{MAPSERV} is missing: install cgi-mapserver "
                           "(bash scripts/install-deps.sh)")
    if with_demo:
        generate_demo_data(work)
        write_text(work.mapfile, demo.mapfile_text(work.data))
    else:
        generate_data(work)
        write_text(work.mapfile, mapfile_text(work))
    # MapServer 8 reads its settings only from a config file; MS_MAPFILE makes map= unnecessary.
    write_text(work.config, f"""CONFIG
  ENV
    MS_MAPFILE "{work.mapfile}"
  END
END
""")


# ---------------------------------------------------------------------------------------------
# HTTP front of the CGI


def split_cgi_output(output):
    """Returns (status, headers, body) of a CGI reply, or None when it has no header block."""
    ends = [(output.find(mark), len(mark)) for mark in (b"\r\n\r\n", b"\n\n")]
    ends = [(index, length) for index, length in ends if index >= 0]
    if not ends:
        return None
    index, length = min(ends)
    status = 200
    headers = []
    for line in output[:index].decode("latin-1").splitlines():
        name, separator, value = line.partition(":")
        if not separator:
            return None
        name, value = name.strip(), value.strip()
        if name.lower() == "status":
            code = value.split()[0] if value else ""
            if not code.isdigit():
                return None
            status = int(code)
        elif name.lower() != "content-length":
            headers.append((name, value))
    if not any(name.lower() == "content-type" for name, _ in headers):
        return None
    return status, headers, output[index + length:]


class WmsRequestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZorviWmsTestServer/1"
    # Idle keep-alive connections give their thread back after this long.
    timeout = 60
    # Headers and body go out in separate writes; with Nagle's algorithm the body would wait for
    # the client's delayed ACK of the headers (40 ms a request on keep-alive connections).
    disable_nagle_algorithm = True

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path != SERVICE_PATH:
            self.send_text(404, f"Nothing at {path}; the WMS service is at {SERVICE_PATH}\n")
            return
        self.server.touch()
        with self.server.cgi_slots:
            try:
                result = subprocess.run([MAPSERV], env=self.cgi_environment(query),
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=CGI_TIMEOUT_SECONDS, check=False)
            except subprocess.TimeoutExpired:
                self.send_text(504, "mapserv did not answer in time\n")
                return
            except OSError as error:
                self.send_text(500, f"mapserv could not run: {error}\n")
                return
        if result.stderr:
            self.log_message("mapserv: %s", result.stderr.decode("utf-8", "replace").strip())
        reply = split_cgi_output(result.stdout)
        if reply is None:
            self.send_text(502, f"mapserv gave no CGI reply (exit code {result.returncode})\n")
            return
        status, headers, body = reply
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def cgi_environment(self, query):
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LC_ALL": "C",
            "MAPSERVER_CONFIG_FILE": self.server.work.config,
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": self.server_version,
            "SERVER_NAME": HOST,
            "SERVER_PORT": str(self.server.server_port),
            "SERVER_PROTOCOL": self.request_version,
            "REQUEST_METHOD": "GET",
            "SCRIPT_NAME": SERVICE_PATH,
            "PATH_INFO": "",
            "QUERY_STRING": query,
            "REMOTE_ADDR": self.client_address[0],
        }
        for name, value in self.headers.items():
            key = "HTTP_" + name.upper().replace("-", "_")
            if key == "HTTP_PROXY":
                continue
            environment[key] = value if key not in environment else environment[key] + ", " + value
        return environment

    def send_text(self, status, text):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class WmsHttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Stopping must not wait for idle keep-alive connections.
    block_on_close = False
    request_queue_size = 128

    def __init__(self, work, port):
        self.work = work
        # Each GetMap is a mapserv process; more at once than this only queue in the kernel.
        self.cgi_slots = threading.BoundedSemaphore(max(4, 2 * (os.cpu_count() or 2)))
        self.last_request = time.monotonic()
        super().__init__((HOST, port), WmsRequestHandler)

    def touch(self):
        self.last_request = time.monotonic()


def watch_idle(server, stopped):
    while not stopped.wait(30):
        if time.monotonic() - server.last_request > IDLE_TIMEOUT_SECONDS:
            log(f"no request for {IDLE_TIMEOUT_SECONDS} s, stopping")
            os.kill(os.getpid(), signal.SIGTERM)
            return


def serve(work, port, with_demo=False):
    prepare(work, with_demo)
    try:
        server = WmsHttpServer(work, port)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            raise FixtureError(f"port {port} on {HOST} is already in use: choose another one "
                               "(ZORVI_WMS_SERVER_PORT) or 0 for a free one") from error
        raise FixtureError(f"cannot listen on {HOST}:{port}: {error.strerror}") from error

    def terminate(_signal, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, terminate)
    stopped = threading.Event()
    threading.Thread(target=watch_idle, args=(server, stopped), daemon=True).start()
    url = f"http://{HOST}:{server.server_port}{SERVICE_PATH}"
    write_text(work.url_file, url + "\n")
    log(f"serving {url} (pid {os.getpid()})")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        stopped.set()
        server.server_close()
        remove_if_ours(work)
        log("stopped")


def remove_if_ours(work):
    if read_pid(work.pid_file) in (None, os.getpid()):
        for path in (work.url_file, work.pid_file):
            remove_quietly(path)


# ---------------------------------------------------------------------------------------------
# Background start and stop


def remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def read_pid(path):
    try:
        with open(path, encoding="utf-8") as file:
            return int(file.read().strip())
    except (OSError, ValueError):
        return None


def process_state(pid):
    """'ours' for a live server of this script, 'other' for another live process, None if gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            if file.read().rsplit(")", 1)[1].split()[0] == "Z":
                return None
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            arguments = file.read().split(b"\0")
    except (OSError, IndexError):
        return None
    ours = any(os.path.basename(a) == b"wmsserver.py" for a in arguments) and b"serve" in arguments
    return "ours" if ours else "other"


def stop_pid(work, pid):
    state = process_state(pid)
    if state == "other":
        log(f"pid file {work.pid_file} names process {pid}, which is not the WMS test server; "
            "leaving it alone")
        return
    if state == "ours":
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_TIMEOUT_SECONDS
        while process_state(pid) is not None and time.monotonic() < deadline:
            time.sleep(0.02)
        if process_state(pid) is not None:
            log(f"server {pid} ignored SIGTERM, killing it")
            os.kill(pid, signal.SIGKILL)
        log(f"stopped server {pid}")


def stop(work):
    pid = read_pid(work.pid_file)
    if pid is None:
        if os.path.exists(work.pid_file):
            log(f"ignoring unreadable pid file {work.pid_file}")
        else:
            log("not running")
    else:
        stop_pid(work, pid)
    remove_quietly(work.url_file)
    remove_quietly(work.pid_file)


def answers_capabilities(url):
    request = f"{url}?SERVICE=WMS&VERSION=1.1.1&REQUEST=GetCapabilities"
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            return reply.status == 200 and b"WMT_MS_Capabilities" in reply.read()
    except (OSError, urllib.error.URLError):
        return False


def log_tail(work):
    try:
        with open(work.log_file, encoding="utf-8", errors="replace") as file:
            return "".join(file.readlines()[-20:])
    except OSError:
        return "(no log)"


def start(work, port, with_demo=False):
    began = time.monotonic()
    work.ensure_writable()
    pid = read_pid(work.pid_file)
    if pid is not None:
        state = process_state(pid)
        if state == "ours":
            log(f"a server from an earlier run is still up (pid {pid}); restarting it")
        elif state is None:
            log(f"removing stale pid file {work.pid_file} (process {pid} is gone)")
    if os.path.exists(work.pid_file):
        stop(work)
    prepare(work, with_demo)
    remove_quietly(work.url_file)
    with open(work.log_file, "w", encoding="utf-8") as log_output:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve",
                                  "--work-dir", work.path, "--port", str(port),
                                  *(["--demo"] if with_demo else []),
                                  *(["--data-dir", work.data] if work.shared_data else [])],
                                 stdin=subprocess.DEVNULL, stdout=log_output,
                                 stderr=subprocess.STDOUT, start_new_session=True)
    write_text(work.pid_file, f"{child.pid}\n")
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if child.poll() is not None:
            remove_quietly(work.pid_file)
            raise FixtureError(f"the server exited at start (code {child.returncode}); "
                               f"{work.log_file} ends with:\n{log_tail(work)}")
        url = None
        if os.path.exists(work.url_file):
            with open(work.url_file, encoding="utf-8") as file:
                url = file.read().strip()
        if url and answers_capabilities(url):
            log(f"serving {url} (pid {child.pid}), ready in {time.monotonic() - began:.2f} s")
            return
        time.sleep(0.02)
    stop(work)
    raise FixtureError(f"the server gave no capabilities within {START_TIMEOUT_SECONDS} s; "
                       f"{work.log_file} ends with:\n{log_tail(work)}")


def main():
    parser = argparse.ArgumentParser(description="MapServer WMS test server")
    parser.add_argument("command",
                        choices=("start", "stop", "serve", "prepare", "demo-settings"))
    parser.add_argument("--work-dir", help="folder for data, mapfile, pid and URL")
    parser.add_argument("--data-dir", help="start, serve: the rasters of an earlier prepare")
    parser.add_argument("--demo", action="store_true", help="serve the demo map")
    parser.add_argument("--url", help="demo-settings: the demo server's URL")
    parser.add_argument("--settings-dir", help="demo-settings: Zorvi's settings folder")
    parser.add_argument("--port", type=int,
                        default=int(os.environ.get("ZORVI_WMS_SERVER_PORT") or 0),
                        help="TCP port on 127.0.0.1; 0 (default) picks a free one")
    arguments = parser.parse_args()
    if arguments.command == "demo-settings":
        if not arguments.url or not arguments.settings_dir:
            parser.error("demo-settings needs --url and --settings-dir")
        demo.write_settings(arguments.url, arguments.settings_dir)
        return 0
    if not arguments.work_dir:
        parser.error(f"{arguments.command} needs --work-dir")
    work = WorkDir(arguments.work_dir, arguments.data_dir)
    try:
        if arguments.command == "prepare":
            work.ensure_writable()
            generate_data(work)
        elif arguments.command == "start":
            start(work, arguments.port, arguments.demo)
        elif arguments.command == "stop":
            stop(work)
        else:
            serve(work, arguments.port, arguments.demo)
    except FixtureError as error:
        print(f"wmsserver: error: {error}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
