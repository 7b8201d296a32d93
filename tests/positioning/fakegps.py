#!/usr/bin/python3
"""A GPS receiver on a pseudo-terminal, made by gpsfake's machinery (python3-gps): it cycles
through the sentences of an NMEA log at the log's pace of one line every PACE seconds, as a
receiver at 4800 baud does, and prints the device's name first.

    fakegps.py LOG PACE
"""
import os
import sys

from gps import fake

os.environ["WRITE_PAD"] = sys.argv[2]
load = fake.TestLoad(sys.argv[1])
receiver = fake.FakePTY(load, speed=4800)
print(receiver.byname, flush=True)
while True:
    receiver.feed()
