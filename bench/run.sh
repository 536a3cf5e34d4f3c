#!/usr/bin/env bash
# The end-to-end benchmark in one command (bench/README.md):
#   bench/run.sh [--sizes 1m,5m,10m] [--formats csv-utf8,csv-cp1252,parquet,xlsx]
#                [--runs 5] [--peers] [--peer-runs 3] [--peer-list pandas-c,pandas-pyarrow,duckdb,polars]
#                [--openpyxl] [--pandas-max 5m] [--one-core] [--max-load 1.5] [--wait 300] [--wine]
#                [--single]  (one 2024 policies file per size instead of the catalogue)
# Builds the packaged program and the generator in build-bench (Release),
# writes the data sets into bench/out (git-ignored), and with --peers installs
# the pinned peers of bench/requirements.txt into bench/.venv. Never run by
# make test or CI.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# GNU time measures every run; install it when it is missing.
if [ ! -x /usr/bin/time ]; then
  apt-get update -qq && apt-get install -y -qq time >/dev/null
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALIDAD_BENCH=ON -DCALIDAD_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target calidad_packaged policies_gen

PYTHON=python3
for arg in "$@"; do
  if [ "$arg" = "--peers" ]; then
    if [ ! -x bench/.venv/bin/python ]; then
      python3 -m venv bench/.venv
    fi
    bench/.venv/bin/pip install -q -r bench/requirements.txt
    PYTHON=bench/.venv/bin/python
  fi
done
# --wine: the Windows program of dist-win/ (make windows), run under wine.
EXTRA=()
for arg in "$@"; do
  if [ "$arg" = "--wine" ]; then
    "$ROOT/scripts/windows.sh" dist
    EXTRA=(--exe "$ROOT/dist-win/calidad.exe")
  fi
done
exec "$PYTHON" bench/driver.py "$@" "${EXTRA[@]}"
