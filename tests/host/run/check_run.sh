#!/usr/bin/env bash
# Runs tolmaro-run the way a user meets its faults and checks what it says, writes and exits
# with:   check_run.sh CASE TOLMARO_RUN MODELS_DIR OUT_DIR
# Each test runs with a registry of its own ($TOLMARO_REGISTRY).
set -uo pipefail
case_=$1 run=$2 models=$3 out=$4
rm -rf "$out"
mkdir -p "$out" "$(dirname "$TOLMARO_REGISTRY")"
status=0
complain() { echo "FAIL: $*" >&2; status=1; }
expect_code() { [ "$1" -eq "$2" ] || complain "exit code $1, expected $2"; }
rows() { echo $(($(wc -l < "$1") - 1)); }

case $case_ in
  interrupted)
    # Ctrl-C in the middle of a run of 10^9 steps: the run stops, the samples taken so far
    # (at least the one of step 0, none beyond the end time 1e7) are written, exit code 3.
    "$run" "$models/long-lag.xml" -o "$out" >"$out/stdout" 2>"$out/stderr" &
    pid=$!
    # Wait until the run is under way, then interrupt it.
    for _ in $(seq 100); do grep -q "RunIn(2)" "$out/stdout" 2>/dev/null && break; sleep 0.1; done
    sleep 0.5
    kill -INT "$pid"
    wait "$pid"
    expect_code $? 3
    grep -q "stopped by SIGINT" "$out/stderr" || complain "no word of the signal on stderr"
    grep -q "cut short" "$out/stderr" || complain "no word that the run was cut short"
    [ -s "$out/osc1.csv" ] || complain "no partial osc1.csv"
    [ -s "$out/osc1.png" ] || complain "no partial osc1.png"
    if [ -s "$out/osc1.csv" ]; then
      n=$(rows "$out/osc1.csv")
      [ "$n" -ge 1 ] && [ "$n" -lt 1000 ] || complain "osc1.csv holds $n samples, expected 1..999"
      awk -F, 'NR == 2 && ($1 != 0 || $2 != 0) { print "FAIL: the first sample is " $0 > "/dev/stderr"; exit 1 }
               NR > 1 && $1 > 1e7 { print "FAIL: a sample past the end time: " $0 > "/dev/stderr"; exit 1 }' \
        "$out/osc1.csv" || status=1
    fi
    ;;
  terminated)
    # SIGTERM does the same as Ctrl-C.
    "$run" "$models/long-lag.xml" -o "$out" >"$out/stdout" 2>"$out/stderr" &
    pid=$!
    for _ in $(seq 100); do grep -q "RunIn(2)" "$out/stdout" 2>/dev/null && break; sleep 0.1; done
    kill -TERM "$pid"
    wait "$pid"
    expect_code $? 3
    grep -q "stopped by SIGTERM" "$out/stderr" || complain "no word of the signal on stderr"
    [ -s "$out/osc1.csv" ] || complain "no partial osc1.csv"
    ;;
  repeating)
    # Run mode 1 repeats the run for ever: the time limit stops it, in about the limit, and
    # what the oscilloscope holds is written (the lag: rows of t and its two channels).
    start=$(date +%s%N)
    "$run" "$models/repeating-lag.xml" -o "$out" -t 1 >"$out/stdout" 2>"$out/stderr"
    code=$?
    took=$((($(date +%s%N) - start) / 1000000))
    expect_code $code 3
    [ "$took" -lt 10000 ] || complain "a limit of 1 s took $took ms"
    grep -q "did not end within 1 s" "$out/stderr" || complain "no word of the time limit"
    [ -s "$out/osc1.csv" ] || complain "no osc1.csv"
    [ "$(head -1 "$out/osc1.csv")" = "t,y1,y2" ] || complain "osc1.csv header: $(head -1 "$out/osc1.csv")"
    ;;
  meter-limit)
    # A meter that changes at every step keeps the window's queue full; the limit still holds.
    start=$(date +%s%N)
    "$run" "$models/long-meter.xml" -o "$out" -t 1 >"$out/stdout" 2>"$out/stderr"
    code=$?
    took=$((($(date +%s%N) - start) / 1000000))
    expect_code $code 3
    [ "$took" -lt 10000 ] || complain "a limit of 1 s took $took ms"
    [ -s "$out/meters.csv" ] || complain "no meters.csv"
    [ -s "$out/meter1.png" ] || complain "no meter1.png"
    ;;
  unbound)
    # An oscilloscope block without its parameters binds no server: the server's
    # demonstration figure is not written as the model's samples, and the exit code says so.
    "$run" "$models/unbound-osc.xml" -o "$out" >"$out/stdout" 2>"$out/stderr"
    expect_code $? 1
    grep -q "oscilloscope 1 (block 5) took no sample from the run" "$out/stderr" ||
      complain "no word of the oscilloscope that took nothing: $(cat "$out/stderr")"
    [ ! -e "$out/osc1.csv" ] || complain "osc1.csv written: $(rows "$out/osc1.csv") demonstration samples"
    [ ! -e "$out/osc1.png" ] || complain "osc1.png written"
    ;;
  damaged-registry)
    # A registry file that is not one is reported as damaged, with its line, and left alone.
    printf '[{00000000-0000-0000-0000-000000000001}]\nProgID=Some.Class.1\nthis line is no value\n' >"$TOLMARO_REGISTRY"
    before=$(md5sum <"$TOLMARO_REGISTRY")
    "$run" -o "$out" >"$out/stdout" 2>"$out/stderr"
    expect_code $? 1
    grep -q "registry is damaged" "$out/stderr" || complain "not reported as damaged: $(cat "$out/stderr")"
    grep -q ":3: not a section or a value" "$out/stderr" || complain "the line is not named: $(cat "$out/stderr")"
    grep -q "not registered" "$out/stderr" && complain "reported as not registered"
    [ "$(md5sum <"$TOLMARO_REGISTRY")" = "$before" ] || complain "the damaged registry was changed"
    ;;
  print-end)
    # -p prints the value at the end time: the lag's integrator (block 4) at t = 6 is the
    # last sample of the oscilloscope, 1 - exp(-5) after the step at t = 1 (to the method's
    # error), not the value of a later stage.
    "$run" "$models/../../../../examples/lag.xml" -o "$out" -p 4 -p 1 >"$out/stdout" 2>"$out/stderr"
    expect_code $? 0
    printed=$(sed -n 's/^block 4 output 1 = //p' "$out/stdout")
    step=$(sed -n 's/^block 1 output 1 = //p' "$out/stdout")
    last=$(tail -1 "$out/osc1.csv" | cut -d, -f2)
    [ -n "$printed" ] && [ "$printed" = "$last" ] || complain "-p 4 printed '$printed', the last sample is '$last'"
    awk -v v="$printed" 'BEGIN { d = v - (1 - exp(-5)); if (d < 0) d = -d; exit !(d < 1e-6) }' ||
      complain "-p 4 printed $printed, 1 - exp(-5) = 0.993262053"
    [ "$step" = 1 ] || complain "-p 1 printed '$step', the step is 1"
    ;;
  *) complain "unknown case $case_" ;;
esac
[ $status -eq 0 ] || { echo "--- stdout"; cat "$out/stdout"; echo "--- stderr"; cat "$out/stderr"; } >&2
exit $status
