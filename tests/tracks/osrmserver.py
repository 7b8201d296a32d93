#!/usr/bin/env python3
"""A loopback OSRM-style routing server for the route tests.

    osrmserver.py --work-dir DIR

Listens on 127.0.0.1 on a free port and prints the port on a line of its own once it accepts;
ends when its standard input does (the test that started it is gone).
Each request is answered as the first segment of its path says, in front of the OSRM path:

    http://127.0.0.1:PORT/<mode>/route/v1/driving/<lon>,<lat>;<lon>,<lat>...?<options>

Modes: "ok" (a line through the waypoints, 8 points a leg), "points<N>" (the same line in N
points; "points1" is the first waypoint alone), "staggered" (the first request, logged as "held" when it comes, waits until a second one has
been answered), "http500",
"noroute", "badjson", "emptyroutes", "nolegs", "nointersections", "nogeometry" (a route
whose steps carry no line), "hang" (never answers; the
connection is held until the client closes it) and "switch" (the mode written in
DIR/switch.txt, "ok" without it).

Each request is logged as one JSON line in DIR/requests.log: the request target as sent (a
proxy gets the absolute URL), the mode, the waypoints as [lat, lon], the user agent, and for an
answered route its points as [lat, lon] (as the polyline carries them) and its distance. A
request held by "hang" logs a second line with "closed": true once the client has closed it.
The path is split with urlsplit: urlparse would cut it at the ";" between waypoints.
"""

import argparse
import json
import math
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOG_LOCK = threading.Lock()
STAGGER_LOCK = threading.Lock()
STAGGER = {"held": None}


def encode_number(value):
    value = ~(value << 1) if value < 0 else value << 1
    out = ""
    while value >= 0x20:
        out += chr((0x20 | (value & 0x1F)) + 63)
        value >>= 5
    return out + chr(value + 63)


def polyline6(points):
    """Google's polyline with six decimals, as OSRM writes "polyline6"."""
    out = ""
    last_lat = last_lon = 0
    for lat, lon in points:
        lat6, lon6 = round(lat * 1e6), round(lon * 1e6)
        out += encode_number(lat6 - last_lat) + encode_number(lon6 - last_lon)
        last_lat, last_lon = lat6, lon6
    return out


def metres(a, b):
    lat1, lon1, lat2, lon2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = (math.sin((lat2 - lat1) / 2) ** 2
         + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2)
    return 2 * 6371008.8 * math.asin(math.sqrt(h))


def line_through(waypoints, count):
    """count points evenly along the legs between the waypoints (the first alone for one)."""
    legs = len(waypoints) - 1
    if count < 2:
        return list(waypoints[:count])
    points = []
    for i in range(count):
        at = i * legs / (count - 1)
        leg = min(int(at), legs - 1)
        f = at - leg
        a, b = waypoints[leg], waypoints[leg + 1]
        points.append((round(a[0] + (b[0] - a[0]) * f, 6), round(a[1] + (b[1] - a[1]) * f, 6)))
    return points


def answer(mode, points):
    distance = round(sum(metres(a, b) for a, b in zip(points, points[1:])), 1)
    start = [points[0][1], points[0][0]]
    step = {
        "geometry": polyline6(points),
        "maneuver": {"location": start, "type": "depart", "modifier": "straight",
                     "bearing_before": 0, "bearing_after": 0},
        "intersections": [{"location": start, "bearings": [0], "entry": [True], "out": 0}],
        "distance": distance, "duration": distance / 10, "name": "", "mode": "driving",
    }
    if mode == "nointersections":
        del step["intersections"]
    if mode == "nogeometry":
        del step["geometry"]
    route = {"geometry": polyline6(points), "distance": distance, "duration": distance / 10,
             "legs": [{"steps": [step], "distance": distance, "duration": distance / 10,
                       "summary": ""}]}
    if mode == "nolegs":
        del route["legs"]
    return {"code": "Ok", "routes": [route]}, distance


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        target = urlsplit(self.path)
        parts = target.path.strip("/").split("/")
        mode = parts[0] if parts else ""
        if mode == "switch":
            mode = self.server.switched_mode()
        waypoints = []
        for pair in (parts[-1].split(";") if len(parts) > 1 else []):
            try:
                lon, lat = pair.split(",")
                waypoints.append((float(lat), float(lon)))
            except ValueError:
                pass
        entry = {"target": self.path, "mode": mode, "waypoints": waypoints,
                 "userAgent": self.headers.get("User-Agent", "")}
        if mode == "hang":
            self.server.log(entry)
            self.hold()
            return
        if mode == "staggered":
            self.stagger(entry, waypoints)
            return
        self.reply(entry, mode, waypoints)

    def reply(self, entry, mode, waypoints):
        status, body = 200, b""
        if mode == "http500":
            status, body = 500, b"Internal Server Error"
        elif mode == "badjson":
            body = b'{"code": "Ok", "routes": [{"geometry": '
        elif mode == "noroute":
            body = json.dumps({"code": "NoRoute", "message": "Impossible route between points",
                               "routes": []}).encode()
        elif mode == "emptyroutes":
            body = json.dumps({"code": "Ok", "routes": []}).encode()
        elif len(waypoints) >= 2:
            count = int(mode[6:]) if mode.startswith("points") else 8 * (len(waypoints) - 1) + 1
            points = line_through(waypoints, count)
            content, distance = answer(mode, points)
            entry["answer"] = points
            entry["distance"] = distance
            body = json.dumps(content).encode()
        else:
            status, body = 400, json.dumps({"code": "InvalidQuery"}).encode()
        self.server.log(entry)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    # The first request waits for a second one to be answered, and then some more, so that
    # the second answer is complete well before the first.
    def stagger(self, entry, waypoints):
        with STAGGER_LOCK:
            held = STAGGER["held"]
            STAGGER["held"] = None if held else threading.Event()
            mine = STAGGER["held"]
        if held is None:
            self.server.log({"target": self.path, "mode": "staggered", "held": True})
            mine.wait(120)
            time.sleep(0.5)
            self.reply(entry, "ok", waypoints)
        else:
            self.reply(entry, "ok", waypoints)
            held.set()

    def hold(self):
        self.close_connection = True
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass
        self.server.log({"target": self.path, "mode": "hang", "closed": True})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, work_dir):
        super().__init__(("127.0.0.1", 0), Handler)
        self.work_dir = work_dir

    def switched_mode(self):
        try:
            with open(os.path.join(self.work_dir, "switch.txt")) as f:
                return f.read().strip() or "ok"
        except OSError:
            return "ok"

    def log(self, entry):
        with LOG_LOCK, open(os.path.join(self.work_dir, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def exit_with_parent():
    """The test holds our standard input: its end, also by a crash, ends the server."""
    while os.read(0, 4096):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    server = Server(args.work_dir)
    print(server.server_address[1], flush=True)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
