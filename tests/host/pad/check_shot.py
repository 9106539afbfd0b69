"""Checks a screenshot of tolmaro-pad's window (a PPM from xshot.py, the window's 800 x 600
pixels) after the lag example ran: the oscilloscope's red curve follows y = 1 - e^-t, and the
block placed at cell (15, 38) is drawn.
usage: check_shot.py SHOT.ppm"""
import math
import sys

data = open(sys.argv[1], "rb").read()
magic, size, depth, pixels = data.split(b"\n", 3)
width, height = (int(v) for v in size.split())


def px(x, y):
    i = (y * width + x) * 3
    return pixels[i], pixels[i + 1], pixels[i + 2]


faults = []
# The plot's axes as drawn for 0..5 s and 0..1: t = 0 at x 328.5 and 61.5 px a second (the
# ticks 0.1 ... 0.4 x10^1), y = 0 at row 251 and 182.5 px for 1 (the ticks 0.2 ... 0.8).
for x in range(335, 630, 15):
    t = (x - 328.5) / 61.5
    row = 251 - 182.5 * (1 - math.exp(-t))
    near = [y for y in range(int(row) - 3, int(row) + 4) if px(x, y)[0] > 150 and px(x, y)[1] < 90 and px(x, y)[2] < 90]
    if not near:
        faults.append(f"no red curve pixel at x {x} near row {row:.1f} (t {t:.2f})")
# The placed 1/s: its blue caption inside the cells where the menu was opened.
blue = sum(1 for x in range(160, 212) for y in range(398, 426) if px(x, y)[2] > 150 and px(x, y)[0] < 100)
if blue < 20:
    faults.append(f"the placed block is not drawn ({blue} blue pixels)")
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
