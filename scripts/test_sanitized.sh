#!/usr/bin/env bash
# Builds the extension module with AddressSanitizer and UndefinedBehaviorSanitizer into a
# virtual environment of its own (.venv-sanitize, build tree build/sanitize-module) and runs the
# end-to-end tests against it. The interpreter is not instrumented: the AddressSanitizer runtime
# is preloaded into it, and so into every child interpreter the tests start.
#   scripts/test_sanitized.sh                 # every end-to-end test
#   scripts/test_sanitized.sh -k conformal    # further arguments go to pytest
# Every sanitizer report, in the test process or in any child, ends that process with status 86,
# which the test that ran it sees. AddressSanitizer's reports are also written to files under
# build/sanitize-module/reports, and the run fails when any exists, whatever the tests made of
# it; UndefinedBehaviorSanitizer's go to the process's standard error (this runtime ignores its
# log_path), which the tests compare as well. The interpreter's own leaks at exit are not reported.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
venv=.venv-sanitize
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q "scikit-build-core>=0.10" pytest hypothesis h5py numpy scipy dask distributed
# The triangulation headers' archive of an earlier build is reused instead of downloaded again.
cdt_archive=$(ls build/*/_deps/cdt/download/*.tar.gz 2>/dev/null | head -n 1 || true)
cdt_option=()
[ -n "$cdt_archive" ] && cdt_option=(-C "cmake.define.ORBELLE_CDT_ARCHIVE=$PWD/$cdt_archive")
# The module and the engine are built by g++; its AddressSanitizer runtime is the one preloaded.
CC=gcc CXX=g++ CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) "$venv/bin/python" -m pip install -q --no-build-isolation \
    -C build-dir=build/sanitize-module -C cmake.build-type=RelWithDebInfo \
    -C cmake.define.ORBELLE_SANITIZE=ON "${cdt_option[@]}" .

reports=$PWD/build/sanitize-module/reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
# The C++ runtime is preloaded with it: AddressSanitizer wraps the C++ throw, and finds the call
# it wraps only in libraries loaded when it starts (matplotlib's extensions throw).
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)" \
ASAN_OPTIONS=detect_leaks=0:exitcode=86:log_path=$reports/asan \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 \
    "$venv/bin/python" -m pytest tests/python -q "$@" || status=$?
if ls "$reports"/* >/dev/null 2>&1; then
    cat "$reports"/*
    echo "The sanitizers reported $(ls "$reports" | wc -l) fault(s) during the end-to-end tests."
    exit 1
fi
exit "$status"
