#!/usr/bin/env python3
"""Makes geocache databases as the other geocaching program leaves them, for the tests and
benchmarks: its table with the columns in its own order and columns this program never reads,
logs written by json.dumps, hostile rows, bad files, and a writer that holds the file.

  cachesdb.py fixture FILE LAT LON     the test caches around (LAT, LON); prints them as JSON
  cachesdb.py generate FILE LAT LON N [SPREAD]
                                       N caches within SPREAD degrees (1) of (LAT, LON) north
                                       and south, twice that east and west; no index
  cachesdb.py bad KIND FILE            KIND: empty, text, no-table, no-hints
  cachesdb.py hold FILE                holds a write transaction until stdin closes
  cachesdb.py execute FILE SQL [VALUE...]
                                       one statement with its values bound, as the other
                                       program would change its database
"""

import json
import math
import random
import sqlite3
import sys

# The other program's column order, with its own columns among the ones read here.
COLUMNS = [
    ("name", "TEXT"), ("lat", "REAL"), ("lon", "REAL"), ("title", "TEXT"), ("shortdesc", "TEXT"),
    ("desc", "TEXT"), ("hints", "TEXT"), ("type", "TEXT"), ("size", "INTEGER"),
    ("difficulty", "INTEGER"), ("terrain", "INTEGER"), ("owner", "TEXT"), ("found", "INTEGER"),
    ("waypoints", "TEXT"), ("images", "TEXT"), ("notes", "TEXT"), ("fieldnotes", "TEXT"),
    ("logas", "INTEGER"), ("logdate", "TEXT"), ("marked", "INTEGER"), ("logs", "TEXT"),
    ("status", "INTEGER"), ("vars", "TEXT"), ("alter_lat", "REAL"), ("alter_lon", "REAL"),
    ("updated", "INTEGER"), ("user_coordinates", "TEXT"), ("attributes", "TEXT"),
    ("guid", "TEXT"),
]
READ = ["name", "title", "lat", "lon", "type", "found", "logs", "terrain", "owner", "size",
        "desc", "status", "difficulty", "hints", "shortdesc"]
METRES_PER_DEGREE = 111320.0


def create(path, columns=COLUMNS):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE geocaches (%s)"
               % ", ".join('"%s" %s' % column for column in columns))
    return db


def insert(db, caches):
    names = [column for column, _ in COLUMNS]
    statement = "INSERT INTO geocaches (%s) VALUES (%s)" % (
        ", ".join('"%s"' % n for n in names), ", ".join("?" * len(names)))
    for cache in caches:
        row = dict(waypoints="[]", images="{}", notes="", fieldnotes="", logas=0, logdate="",
                   marked=0, vars="", alter_lat=0.0, alter_lon=0.0, updated=1336000000,
                   user_coordinates="[]", attributes="", guid="g-" + str(cache.get("name")))
        row.update(cache)
        db.execute(statement, [row.get(n) for n in names])
    db.commit()


def log(kind, finder, date, text):
    year, month, day = date.split("-")
    return {"type": kind, "finder": finder, "year": year, "month": month, "day": day, "text": text}


def cache(name, lat, lon, **fields):
    row = dict(name=name, title="Cache " + name, lat=lat, lon=lon, type="regular", found=0,
               status=0, size=2, difficulty=15, terrain=20, owner="owner of " + name,
               desc="<p>About " + name + "</p>", shortdesc="short " + name, hints="",
               logs=json.dumps([log("smile", "walker", "2012-05-01", "Found it.")]))
    row.update(fields)
    return row


def offset(lat, lon, north, east):
    """The point north and east metres from (lat, lon)."""
    lon += east / (METRES_PER_DEGREE * math.cos(math.radians(lat)))
    return lat + north / METRES_PER_DEGREE, (lon + 180) % 360 - 180


def fixture_caches(lat, lon):
    caches = []
    # A ring of plain caches at distinct distances, 100 m to 1400 m, all around.
    for i in range(24):
        angle = math.radians(i * 47 % 360)
        distance = 100 + 55 * i
        clat, clon = offset(lat, lon, distance * math.cos(angle), distance * math.sin(angle))
        caches.append(cache("GC%03d" % i, clat, clon, type=["regular", "multi", "mystery"][i % 3]))
    # Found and inactive ones, with flags of 1, 2 and none.
    flags = [("GCFOUND1", 1, 0), ("GCFOUND2", 2, 0), ("GCFOUNDNULL", None, 0),
             ("GCSTATUS1", 0, 1), ("GCSTATUS2", 0, 2), ("GCSTATUSNULL", 0, None)]
    for i, (name, found, status) in enumerate(flags):
        clat, clon = offset(lat, lon, -300 - 40 * i, 350)
        caches.append(cache(name, clat, clon, found=found, status=status))
    # Far outside any view around the centre.
    for i in range(5):
        clat, clon = offset(lat, lon, 20000 + 1000 * i, -15000)
        caches.append(cache("GCFAR%d" % i, clat, clon))
    # Without a position.
    caches.append(cache("GCNOWHERE", None, None))
    # Hostile texts, read one at a time.
    near = offset(lat, lon, 5000, 5000)
    caches.append(cache(
        "GC'QUOTE", *near, title='<b>Bold</b> & "quoted"', size=-1, difficulty=25, terrain=15,
        hints="<i>under</i> the stone & moss",
        desc=('<script>document.write("x")</script><style>p {color: red}</style>'
              '<img src="http://127.0.0.1:PORT/desc.png"><IMG SRC=http://127.0.0.1:PORT/b.png>'
              '<p style="background: url(http://127.0.0.1:PORT/s.png)" onclick="x()">Kept '
              '<b>bold</b> text</p><a href="http://127.0.0.1:PORT/">link</a> 1 < 2 &amp; 3'
              '<!-- <img src="http://127.0.0.1:PORT/c.png"> -->'),
        logs=json.dumps([log("smile", "J\u00f6rg <x>", "2012-05-01",
                             'Found it, "nice" one.\nThanks \u00fc \u00e9 \U0001F600'),
                         log("sad", "Ann & Bo", "2011-12-24", "<img src='http://127.0.0.1:PORT/l.png'>Gone.")])))
    caches.append(cache("GCNOLOGS", *near, logs="[]"))
    caches.append(cache("GCNULLLOGS", *near, logs=None))
    caches.append(cache("GCCOMPACT", *near,
                        logs='[{"type": "sad", "finder": "P\\u00e4ivi", "year": "2010", '
                             '"month": "07", "day": "03", "text": "Ei l\\u00f6ytynyt\\nsanoi "hei""}]'))
    caches.append(cache("GCLONGDESC", *near, desc="<p>" + "x" * 300000 + "</p>"))
    return caches


def fixture(path, lat, lon):
    db = create(path)
    caches = fixture_caches(lat, lon)
    insert(db, caches)
    db.close()
    json.dump([{key: c[key] for key in ("name", "lat", "lon", "found", "status")} for c in caches],
              sys.stdout)


def generate(path, lat, lon, count, spread):
    rng = random.Random(4711)
    db = create(path)
    caches = []
    for i in range(count):
        caches.append(cache("GC%06d" % i, lat + rng.uniform(-spread, spread),
                            lon + rng.uniform(-2 * spread, 2 * spread),
                            found=rng.choice([0, 0, 0, 1]), status=rng.choice([0, 0, 0, 0, 1]),
                            size=rng.choice([1, 2, 3, 4, -1]),
                            desc="<p>" + "Description. " * rng.randint(5, 60) + "</p>",
                            logs=json.dumps([log("smile", "finder %d" % j, "2012-05-01",
                                                 "Log text. " * 10) for j in range(3)])))
    insert(db, caches)
    db.close()


def bad(kind, path):
    if kind == "empty":
        open(path, "wb").close()
    elif kind == "text":
        with open(path, "w") as f:
            f.write("name,lat,lon\nGC1,60.1,24.9\n")
    elif kind == "no-table":
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE caches (name TEXT, lat REAL, lon REAL)")
        db.commit()
        db.close()
    elif kind == "no-hints":
        db = create(path, [c for c in COLUMNS if c[0] != "hints"])
        db.close()
    else:
        sys.exit("unknown kind " + kind)


def hold(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("BEGIN EXCLUSIVE")
    print("held", flush=True)
    sys.stdin.read()
    db.execute("ROLLBACK")


def execute(path, statement, values):
    db = sqlite3.connect(path)
    db.execute(statement, values)
    db.commit()
    db.close()


def main(args):
    if args[0] == "fixture":
        fixture(args[1], float(args[2]), float(args[3]))
    elif args[0] == "generate":
        generate(args[1], float(args[2]), float(args[3]), int(args[4]),
                 float(args[5]) if len(args) > 5 else 1.0)
    elif args[0] == "bad":
        bad(args[1], args[2])
    elif args[0] == "hold":
        hold(args[1])
    elif args[0] == "execute":
        execute(args[1], args[2], args[3:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
