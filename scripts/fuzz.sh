#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for SECONDS, starting from the committed seed corpora:
#   spec_loader_fuzzer  the specification loader alone (corpus/spec_loader);
#   compute_fuzzer      the loader and then the computation of a 4^3-cell subdomain with every
#                       subpixel scheme (corpus/compute, and corpus/spec_loader as well).
#   scripts/fuzz.sh          # 30 seconds each, as the test command runs them
#   scripts/fuzz.sh 3600     # an hour each
# Inputs that reach new code are kept in build/fuzz/corpus/TARGET (the committed corpora are only
# read). Any finding (crash, sanitizer report, leak, hang, running out of memory) fails the run;
# the input that caused it is written to build/fuzz/artifacts/TARGET/ and the sanitizer's report
# to build/fuzz/sanitizer-TARGET.*. A finding, once fixed, belongs in the target's committed
# corpus as a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cdt_archive=$(ls build/*/_deps/cdt/download/*.tar.gz 2>/dev/null | head -n 1 || true)
cdt_option=()
[ -n "$cdt_archive" ] && cdt_option=("-DORBELLE_CDT_ARCHIVE=$PWD/$cdt_archive")

CC=clang CXX=clang++ cmake -S tests/fuzz -B build/fuzz -G Ninja "${cdt_option[@]}" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target spec_loader_fuzzer compute_fuzzer

out=build/fuzz
# fuzz TARGET TIMEOUT SEED_DIR...: runs one target, an input counting as a hang after TIMEOUT
# seconds; fails on any finding.
fuzz() {
    local target=$1 timeout=$2
    shift 2
    local log="$out/$target.log"
    mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
    rm -f "$out/sanitizer-$target".*
    # The engine's own messages on the standard streams are closed away (-close_fd_mask=3); the
    # sanitizers write to files instead, and libFuzzer keeps its own report stream.
    local status=0
    ASAN_OPTIONS=detect_leaks=1:log_path=$out/sanitizer-$target \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$out/sanitizer-$target \
        "$out/$target" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -max_len=65536 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/artifacts/$target/" \
        "$out/corpus/$target" "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ] || ls "$out/sanitizer-$target".* >/dev/null 2>&1; then
        tail -n 40 "$log"
        cat "$out/sanitizer-$target".* 2>/dev/null || true
        echo "$target found a fault (status $status)."
        return 1
    fi
    echo "$target:"
    grep -E "^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)|^Done" "$log"
    local seeds
    seeds=$(for d in "$@"; do ls "$d"; done | wc -l)
    echo "Corpus: $seeds seeds, $(ls "$out/corpus/$target" | wc -l) inputs kept."
}

fuzz spec_loader_fuzzer 10 tests/fuzz/corpus/spec_loader
# A degenerate shape can make every inside test of a subdomain exhaust its retries: bounded work,
# but seconds per scheme in this instrumented build (a scene under a singular transform takes
# 0.6 s per scheme in the package and 8 s here), hence the longer limit.
fuzz compute_fuzzer 60 tests/fuzz/corpus/compute tests/fuzz/corpus/spec_loader
