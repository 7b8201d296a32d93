#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Zorvi needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang-format
    # libraries
    qtbase5-dev qtdeclarative5-dev qtpositioning5-dev libqt5serialport5-dev libproj-dev
    libqt5positioning5-plugins
    # routing: Qt Location and its providers (the osm one speaks to OSRM-style servers)
    qtlocation5-dev libqt5location5-plugins
    libsqlite3-dev zlib1g-dev
    # exact geodesic inverse where Vincenty does not converge
    libgeographiclib-dev
    # KMZ landmark files, read in memory (libzip: small, plain C, reads an archive from a buffer)
    libzip-dev
    # QML modules the user interface and its tests import
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-particles2
    qml-module-qt-labs-folderlistmodel qml-module-qttest
    # headless display for the user-interface tests and screenshots
    xvfb xauth sqlite3
    # drawing the interface images (scripts/make-assets.py)
    librsvg2-bin
    # benchmarks
    libbenchmark-dev
    # reference peers used by the tests
    proj-bin geographiclib-tools gpsbabel socat python3-gps
    # holds a start at a chosen step for the settings folder lock's race tests
    gdb
    # MapServer WMS test server (tests/wmsserver) and its demo map (scripts/run.sh)
    cgi-mapserver mapserver-bin gdal-bin python3 curl libxml2-utils fonts-dejavu-core
    # private session bus for the screen-saver test
    dbus-daemon
    # FUSE file system without hard links or rename flags for the map image saver's test
    fuse libfuse2 python3-fusepy
    # a FAT memory card image mounted through FUSE (no file modes) for the same test
    fusefat dosfstools
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Waits for another package manager that holds the lock instead of failing at once.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${wait_for_lock[@]}" update -qq
$sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
