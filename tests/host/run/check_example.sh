#!/usr/bin/env bash
# Runs tolmaro-run on one example model and checks what it wrote:
#   check_example.sh TOLMARO_RUN MODEL OUT_DIR ROWS [CHECK ...]
# ROWS is the number of samples expected in osc1.csv. Each CHECK is one of
#   osc1:COLUMN=EXPRESSION   the last row's COLUMN (y1, y2, ...) equals the awk EXPRESSION of
#                            t, that row's first column, within 1e-3
#   meter1=VALUE             meters.csv gives meter 1 the VALUE within 1e-3
set -euo pipefail
run=$1 model=$2 out=$3 rows=$4
shift 4
rm -rf "$out"
"$run" "$model" -o "$out"
status=0
complain() { echo "FAIL: $*" >&2; status=1; }

for f in osc1.png osc1.csv; do
  [ -s "$out/$f" ] || complain "$out/$f was not written"
done
[ "$(head -c 8 "$out/osc1.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || complain "osc1.png is not a PNG"
got=$(($(wc -l < "$out/osc1.csv") - 1))
[ "$got" -eq "$rows" ] || complain "osc1.csv holds $got samples, expected $rows"

for check in "$@"; do
  case $check in
    osc1:*=*)
      wanted=${check#osc1:}
      col=${wanted%%=*} expr=${wanted#*=}
      awk -F, -v col="$col" '
        NR == 1 { for (i = 1; i <= NF; ++i) if ($i == col) c = i; next }
        { last = $0 }
        END {
          if (!c) { print "FAIL: osc1.csv has no column " col > "/dev/stderr"; exit 1 }
          split(last, v, ","); t = v[1]
          want = '"$expr"'
          d = v[c] - want; if (d < 0) d = -d
          if (d > 1e-3) { printf "FAIL: %s = %s at t = %s, expected %s\n", col, v[c], t, want > "/dev/stderr"; exit 1 }
          printf "%s = %s at t = %s (expected %.6g)\n", col, v[c], t, want
        }' "$out/osc1.csv" || status=1
      ;;
    meter1=*)
      want=${check#meter1=}
      [ -s "$out/meter1.png" ] || complain "$out/meter1.png was not written"
      awk -F, -v want="$want" '
        $1 == "1" { found = 1; d = $3 - want; if (d < 0) d = -d
                    if (d > 1e-3) { printf "FAIL: meter 1 = %s, expected %s\n", $3, want > "/dev/stderr"; exit 1 }
                    printf "meter 1 = %s (expected %s)\n", $3, want }
        END { if (!found) { print "FAIL: meters.csv has no meter 1" > "/dev/stderr"; exit 1 } }' "$out/meters.csv" ||
        status=1
      ;;
    *) complain "unknown check $check" ;;
  esac
done
exit $status
