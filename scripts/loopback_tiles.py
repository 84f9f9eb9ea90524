#!/usr/bin/env python3
"""A tile server on 127.0.0.1 for screenshots and manual checks of the GPS map.

Every tile is a 256 x 256 PNG that shows its own z/x/y: light grey squares for the street
map (/z/x/y.png), dark green ones for the satellite path
(/ArcGIS/rest/services/World_Imagery/MapServer/tile/z/y/x).

    python3 scripts/loopback_tiles.py 8765 &
    LUMORANT_STREET_TILES=http://127.0.0.1:8765 \
    LUMORANT_SATELLITE_TILES=http://127.0.0.1:8765 build/release/lumorant demo.csv
"""
import http.server
import re
import struct
import sys
import zlib

FONT = {  # 3 x 5 digits and the slash
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111", "3": "111001111001111",
    "4": "101101111001001", "5": "111100111001111", "6": "111100111101111", "7": "111001001001001",
    "8": "111101111101111", "9": "111101111001111", "/": "001001010100100",
}


def png(rows):
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 256, 256, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def tile(text, back, line, ink):
    rows = [[c for _ in range(256) for c in back] for _ in range(256)]
    for i in range(256):  # the tile's border
        for p in ((0, i), (255, i), (i, 0), (i, 255)):
            rows[p[0]][p[1] * 3:p[1] * 3 + 3] = line
    scale, x0, y0 = 4, 12, 12
    for k, ch in enumerate(text):
        bits = FONT.get(ch, "0" * 15)
        for b, on in enumerate(bits):
            if on != "1":
                continue
            bx, by = x0 + (k * 4 + b % 3) * scale, y0 + (b // 3) * scale
            for yy in range(by, min(by + scale, 256)):
                for xx in range(bx, min(bx + scale, 256)):
                    rows[yy][xx * 3:xx * 3 + 3] = ink
    return png(rows)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        m = re.fullmatch(r"/(\d+)/(\d+)/(\d+)\.png", self.path)
        s = re.fullmatch(r"/ArcGIS/rest/services/World_Imagery/MapServer/tile/(\d+)/(\d+)/(\d+)", self.path)
        if m:
            z, x, y = m.groups()
            body = tile(f"{z}/{x}/{y}", (236, 234, 228), [200, 200, 196], [90, 90, 90])
        elif s:
            z, y, x = s.groups()
            body = tile(f"{z}/{x}/{y}", (44, 70, 48), [70, 100, 72], [220, 230, 200])
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


USAGE = "usage: loopback_tiles.py [PORT]   (default 8765)\n"

if __name__ == "__main__":
    args = sys.argv[1:]
    if any(a in ("--help", "-h") for a in args):
        sys.stdout.write(USAGE)
        sys.exit(0)
    if len(args) > 1 or (args and not args[0].isdigit()):
        sys.stderr.write(f"loopback_tiles.py: not a port: {' '.join(args)}\n" + USAGE)
        sys.exit(2)
    port = int(args[0]) if args else 8765
    http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
