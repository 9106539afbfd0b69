#!/bin/bash
# tolmaro-pad on an X server of its own, driven by xdotool as a user would: opens the lag
# example, places a block from the context menu, starts the run through "Симуляция" → "Start"
# with the keyboard, checks on the screen's pixels that the curve and the block are drawn, saves
# with Ctrl+S and compares the saved file with the events expected.
# Skipped (exit 77) where Xvfb or xdotool is missing. Every wait is bounded.
# usage: smoke.sh TOLMARO_PAD EXAMPLE_LAG OUTPUT_DIR
set -u
pad=$1 example=$2 out=$3
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (Debian: ${tool,,}; scripts/setup.sh installs it)"
    exit 77
  fi
done
rm -rf -- "$out" && mkdir -p -- "$out" || exit 1
file=$out/lag.pad
cp -- "$example" "$file" || exit 1

pid= xvfb=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
# A server that wrote its display number may still be unreachable: on a machine where other
# servers come and go, one that ends can take the socket of a number just given to ours. So
# the display is tried once it is given, and a server that cannot be reached, or that the
# editor then cannot open, is replaced.
xdo() { timeout 10 xdotool "$@"; }
drop_server() {
  cat "$out/xvfb.log"
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
}
window=
for attempt in 1 2 3; do
  rm -f -- "$out/display"
  exec 3> "$out/display"
  timeout 60 Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$out/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$out/display" ] && break; sleep 0.1; done
  if ! { [ -s "$out/display" ] && export DISPLAY=:$(head -n1 "$out/display") &&
         timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; }; then
    echo "Xvfb attempt $attempt: display ${DISPLAY:-none} not reachable"
    drop_server
    continue
  fi
  timeout 50 "$pad" "$file" > "$out/pad.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do xdo search --name "Tolmaro Blockpad" >/dev/null 2>&1 && break; sleep 0.1; done
  if xdo search --name "Tolmaro Blockpad" >/dev/null 2>&1; then window=1; break; fi
  # Any other reason the window did not come is the editor's, and fails the test.
  grep -q "cannot open the display" "$out/pad.log" || { echo "no window"; cat "$out/pad.log"; exit 1; }
  echo "Xvfb attempt $attempt: the editor could not open display $DISPLAY"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
  drop_server
done
[ -n "$window" ] || { echo "Xvfb did not start a display the editor could open"; exit 1; }
sleep 0.5

# The window's client area starts 4 px right and 22 px below its corner at (40, 40).
# On empty space the menu is the sheet's: "Блоки" → "С эффектом памяти" → "1/s", placed at
# the cell where the menu was opened.
xdo mousemove 200 450 click 3; sleep 0.5
xdo key --delay 100 Down Right Right Return; sleep 0.5
# "Симуляция" (fifth, after a separator) → "Start" (after "Настройки ..." and a separator).
xdo mousemove 600 500 click 3; sleep 0.5
xdo key --delay 100 Down Down Down Down Down Right Down Return
# The oscilloscope fills; the window's pixels are read from the server (at most 10 s).
here=$(dirname -- "$0")
shot=1
for _ in $(seq 10); do
  sleep 1
  timeout 20 python3 "$here/xshot.py" "$out/screen.ppm" 40 40 800 600 || break
  if python3 "$here/check_shot.py" "$out/screen.ppm" > "$out/shot.log"; then shot=0; break; fi
done
xdo mousemove 700 600 click 1; sleep 0.3
before=$(stat -c %Y.%s -- "$file")
xdo key ctrl+s
for _ in $(seq 50); do [ "$(stat -c %Y.%s -- "$file")" != "$before" ] && break; sleep 0.1; done

fail=0
grep -q '^begin$' "$file" || { echo "the saved file has no begin line"; fail=1; }
shapes=$(grep -c '^shape [1-9]' "$file")
[ $shot -eq 0 ] || { echo "the screen does not show the run:"; cat "$out/shot.log"; fail=1; }
# The four shapes of the example, then the placed 1/s.
shapes_expected=$'shape 700 2 2 0 0\nshape 101 10 2 0 0\nshape 951 18 2 0 0\nshape 805 28 2 0 5924\nshape 951 15 38 0 0'
[ "$(grep '^shape' "$file")" = "$shapes_expected" ] || { echo "the saved shapes are not the expected ones"; fail=1; }
grep -q '^wire 3 1 2 2$' "$file" || { echo "the feedback wire is not in the saved file"; fail=1; }
grep -q "^end $shapes\$" "$file" || { echo "the end line does not count $shapes shapes"; fail=1; }
grep -q '^param 0 7 i4 7$' "$file" || { echo "the method setting is lost"; fail=1; }
ls "$out"/lag.pad.tmp* >/dev/null 2>&1 && { echo "a temporary file was left"; fail=1; }
kill -0 "$pid" 2>/dev/null || { echo "tolmaro-pad ended early"; fail=1; }
if [ $fail -ne 0 ]; then cat "$file" "$out/pad.log"; exit 1; fi
echo "saved $shapes shapes"
