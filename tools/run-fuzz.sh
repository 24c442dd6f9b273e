#!/bin/sh
# Builds the libFuzzer targets and runs all three at once for SECONDS each,
# every one with JOBS worker processes (default 1).
#
#     tools/run-fuzz.sh SECONDS [JOBS]
#
# The build, the growing corpora, the logs and any crash inputs stay below
# build-fuzz/ (FUZZ_BUILD_DIR); the checked-in seeds in fuzz/corpus/ are only read.
# Exit status 1 when any target left a crash, leak, out-of-memory or timeout input behind.
set -e
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: tools/run-fuzz.sh SECONDS [JOBS]" >&2
    exit 2
fi
SECONDS_EACH=$1
JOBS=${2:-1}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
TARGETS="script_reader province_map conversion"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DARDENMERE_BUILD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD"

max_len() {
    case $1 in
    province_map) echo 4096 ;;
    *) echo 32768 ;;
    esac
}

pids=""
for target in $TARGETS; do
    corpus="$BUILD/corpus/$target"
    artifacts="$BUILD/artifacts/$target"
    logs="$BUILD/logs/$target"
    mkdir -p "$corpus" "$artifacts" "$logs"
    # Fork mode writes one log per worker into the current folder.
    (
        cd "$logs"
        exec "../../fuzz/${target}_fuzz" "../../corpus/$target" "$OLDPWD/fuzz/corpus/$target" \
            -dict="$OLDPWD/fuzz/script.dict" -fork="$JOBS" -max_total_time="$SECONDS_EACH" \
            -timeout=120 -rss_limit_mb=3072 -max_len="$(max_len "$target")" \
            -artifact_prefix="$OLDPWD/$artifacts/" -print_final_stats=1 \
            >"$OLDPWD/$logs/main.log" 2>&1
    ) &
    pids="$pids $!"
done

status=0
for pid in $pids; do
    wait "$pid" || status=1
done

for target in $TARGETS; do
    corpus="$BUILD/corpus/$target"
    files=$(find "$corpus" -type f | wc -l)
    bytes=$(find "$corpus" -type f -exec cat {} + | wc -c)
    # Inputs that only took long (over ten seconds) are kept to look at, but are no finding.
    findings=$(find "$BUILD/artifacts/$target" -type f ! -name 'slow-unit-*' | wc -l)
    slow=$(find "$BUILD/artifacts/$target" -type f -name 'slow-unit-*' | wc -l)
    echo "$target: corpus $files files, $bytes bytes; findings $findings, slow inputs $slow" \
        "(log $BUILD/logs/$target/main.log)"
    [ "$findings" -eq 0 ] || status=1
done
exit $status
