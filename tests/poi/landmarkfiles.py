#!/usr/bin/env python3
"""Landmark files for the tests: KMZ archives good and hostile, and what the reference
readers (gpsbabel, GDAL's ogr2ogr) find in a file, printed as JSON
[{"name", "desc", "lat", "lon"}, ...] in the file's order.

  landmarkfiles.py kmz IN.kml OUT.kmz
  landmarkfiles.py bomb OUT.kmz          a small archive whose doc.kml unpacks to 80 MiB
  landmarkfiles.py encrypted IN.kml OUT.kmz
  landmarkfiles.py dotdot IN.kml OUT.kmz
  landmarkfiles.py nokml OUT.kmz
  landmarkfiles.py gpsbabel FILE gpx|kml|kmz|lmx
  landmarkfiles.py ogr FILE kml|kmz
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def mark_encrypted(path):
    """Sets the encryption flag of every entry, as a password-protected archive has it."""
    data = bytearray(read(path))
    for signature, flag_offset in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        start = 0
        while (start := data.find(signature, start)) >= 0:
            (flags,) = struct.unpack_from("<H", data, start + flag_offset)
            struct.pack_into("<H", data, start + flag_offset, flags | 1)
            start += 4
    with open(path, "wb") as f:
        f.write(data)


def gpx_waypoints(gpx):
    ns = {"g": "http://www.topografix.com/GPX/1/0"}
    root = ElementTree.fromstring(gpx)
    if root.tag.endswith("}gpx") and "1/1" in root.tag:
        ns = {"g": "http://www.topografix.com/GPX/1/1"}
    result = []
    for wpt in root.findall("g:wpt", ns):
        result.append({
            "name": wpt.findtext("g:name", "", ns),
            "desc": wpt.findtext("g:desc", "", ns),
            "lat": float(wpt.get("lat")),
            "lon": float(wpt.get("lon")),
        })
    return result


def gpsbabel(path, fmt):
    with tempfile.TemporaryDirectory() as tmp:
        if fmt == "kmz":
            with zipfile.ZipFile(path) as archive:
                kml = os.path.join(tmp, "doc.kml")
                with open(kml, "wb") as f:
                    f.write(archive.read("doc.kml"))
            path, fmt = kml, "kml"
        out = os.path.join(tmp, "out.gpx")
        subprocess.run(["gpsbabel", "-i", fmt, "-f", path, "-o", "gpx", "-F", out], check=True)
        return gpx_waypoints(read(out))


def ogr(path, fmt):
    source = "/vsizip/%s/doc.kml" % path if fmt == "kmz" else path
    out = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", source],
                         check=True, capture_output=True).stdout
    result = []
    for feature in json.loads(out)["features"]:
        lon, lat = feature["geometry"]["coordinates"][:2]
        props = feature["properties"]
        result.append({"name": props.get("Name") or props.get("name") or "",
                       "desc": props.get("Description") or props.get("description") or "",
                       "lat": lat, "lon": lon})
    return result


def main(argv):
    command = argv[1]
    if command == "kmz":
        write_zip(argv[3], [("doc.kml", read(argv[2]))])
    elif command == "bomb":
        write_zip(argv[2], [("doc.kml", b"<kml>" + b" " * (80 << 20) + b"</kml>")])
    elif command == "encrypted":
        write_zip(argv[3], [("doc.kml", read(argv[2]))])
        mark_encrypted(argv[3])
    elif command == "dotdot":
        write_zip(argv[3], [("../doc.kml", read(argv[2]))])
    elif command == "nokml":
        write_zip(argv[2], [("readme.txt", b"no placemarks here\n")])
    elif command == "gpsbabel":
        print(json.dumps(gpsbabel(argv[2], argv[3]), ensure_ascii=False))
    elif command == "ogr":
        print(json.dumps(ogr(argv[2], argv[3]), ensure_ascii=False))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
