#!/usr/bin/env bash
# Installs what is missing, builds Zorvi and starts it on a generated demo map served by a local
# WMS server (MapServer on 127.0.0.1). The program runs with a demo home folder under the build
# tree, so the user's own settings are never touched. The demo home is made at the first run;
# later runs keep what was added in it and only point the demo servers at this run's port.
# Remove build/run/demo-home to start the demo afresh. The server stops when the program ends.
# Usage: scripts/run.sh            (needs a display: DISPLAY or WAYLAND_DISPLAY)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/run"
work="$build/demo-wms"
home="$build/demo-home"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display; start it from a desktop session, or headless with xvfb-run -a" >&2
    exit 1
fi

bash scripts/install-deps.sh
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DZORVI_BENCHMARKS=OFF > "$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target zorvi

server="$root/tests/wmsserver/wmsserver.py"
python3 "$server" start --demo --work-dir "$work"
trap 'python3 "$server" stop --work-dir "$work" >/dev/null' EXIT
python3 "$server" demo-settings --url "$(cat "$work/url.txt")" \
    --settings-dir "$home/MyDocs/.zorvi"

HOME="$home" "$build/app/zorvi"
