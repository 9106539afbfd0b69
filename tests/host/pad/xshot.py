"""Writes the X screen (or a part of it) as a binary PPM, through Xlib's XGetImage: the smoke
test looks at what the display shows without any image tools installed.
usage: xshot.py OUT.ppm [X Y W H]"""
import ctypes
import ctypes.util
import sys


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int)]


def main():
    out = sys.argv[1]
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage = None
    d = x11.XOpenDisplay(None)
    if not d:
        sys.exit("xshot: cannot open the display")
    root = x11.XDefaultRootWindow(d)
    x, y, w, h = (int(v) for v in sys.argv[2:6]) if len(sys.argv) >= 6 else (0, 0, 1024, 768)
    img = x11.XGetImage(d, root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    if not img:
        sys.exit("xshot: XGetImage failed")
    data = bytearray()
    for j in range(h):
        for i in range(w):
            p = x11.XGetPixel(img, i, j)
            data += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(data))


main()
