#!/usr/bin/python3
"""Builds the China mask and the Hong Kong, Macau and Taiwan grids.

Input: countries-10m.json of the world-atlas npm package (Natural Earth 1:10m
admin-0 countries, public domain, as TopoJSON). Output: a C++ source file with
the zlib-compressed mask and the three grids' cell bytes.

Layout of the results (what objects/geo/china_region.cpp reads):
  mask   2550 rows x 3200 columns of 0.02 degree, row r from latitude 3 + 0.02 r,
         column c from longitude 72 + 0.02 c; bit c % 8 (least significant
         first) of byte r * 400 + c / 8. A cell is set when it touches the land
         of China (with its South China Sea islands), Hong Kong, Macau or Taiwan.
         The last row and the last column stay clear.
  grids  one byte per cell, rows south to north, over the bounds below.
         Taiwan: cells touching the island, widened by one cell to the south and
         west so that the mask's north and east widening stays excluded.
         Hong Kong, Macau: cells whose centre lies on the territory's land, or in
         its waters (the territory's outline polygon) and not on mainland land.
"""
import json
import math
import sys
import zlib

MASK_ROWS, MASK_COLS = 2550, 3200

# name: (first lng cell, first lat cell, end lng cell, end lat cell, cells per degree)
GRIDS = {
    "Taiwan": (5999, 1093, 6102, 1267, 50),
    "HongKong": (11381, 2213, 11450, 2257, 100),
    "Macau": (11353, 2207, 11364, 2222, 100),
}

# The outlines that take in each territory's waters (longitude, latitude).
WATER_OUTLINES = {
    "HongKong": [
        (114.49883, 22.14862), (113.88422, 22.150316), (113.81493, 22.21411), (113.8932, 22.44023),
        (113.996027, 22.509091), (114.06096, 22.49991), (114.090553, 22.533083), (114.11804, 22.52865),
        (114.17766, 22.553072), (114.218878, 22.553377), (114.230698, 22.543279), (114.31892, 22.56773),
        (114.430058, 22.560915), (114.454144, 22.536859), (114.45831, 22.45926), (114.49814, 22.36532)],
    "Macau": [
        (113.547973, 22.111164), (113.54702, 22.119826), (113.543922, 22.12251), (113.544181, 22.149391),
        (113.523817, 22.181152), (113.532554, 22.198542), (113.529112, 22.212527), (113.541469, 22.21685),
        (113.545169, 22.217228), (113.552157, 22.216153), (113.561689, 22.213809), (113.59194, 22.16865),
        (113.60378, 22.12763), (113.572826, 22.107043)],
}

MAINLAND_UNITS = ["China", "Spratly Is.", "Scarborough Reef"]


def load_rings(path):
    """Returns {country name: [ring of (lng, lat)]} from a TopoJSON file."""
    topo = json.load(open(path, encoding="utf-8"))
    sx, sy = topo["transform"]["scale"]
    tx, ty = topo["transform"]["translate"]
    arcs = []
    for arc in topo["arcs"]:
        x = y = 0
        points = []
        for dx, dy in arc:
            x += dx
            y += dy
            points.append((x * sx + tx, y * sy + ty))
        arcs.append(points)

    def ring(indexes):
        out = []
        for i in indexes:
            pts = arcs[i] if i >= 0 else arcs[~i][::-1]
            out.extend(pts if not out else pts[1:])
        return out

    result = {}
    for geom in topo["objects"]["countries"]["geometries"]:
        name = geom.get("properties", {}).get("name", "")
        polys = geom["arcs"] if geom["type"] == "MultiPolygon" else [geom["arcs"]]
        result.setdefault(name, []).extend(ring(r) for poly in polys for r in poly)
    return result


class Raster:
    """Cells of 1/cpd degree from (lng0, lat0): ncols x nrows bytes, south row first."""

    def __init__(self, lng0, lat0, ncols, nrows, cpd):
        self.lng0, self.lat0, self.ncols, self.nrows, self.cpd = lng0, lat0, ncols, nrows, cpd
        self.cells = bytearray(ncols * nrows)

    def fill_centres(self, rings):
        """Sets every cell whose centre lies inside the rings (even-odd)."""
        crossings = [[] for _ in range(self.nrows)]
        size = 1.0 / self.cpd
        for ring in rings:
            n = len(ring)
            for k in range(n):
                (ax, ay), (bx, by) = ring[k], ring[(k + 1) % n]
                if ay == by:
                    continue
                lo, hi = min(ay, by), max(ay, by)
                r0 = max(0, math.ceil((lo - self.lat0) * self.cpd - 0.5))
                r1 = min(self.nrows - 1, math.ceil((hi - self.lat0) * self.cpd - 0.5) - 1)
                for r in range(r0, r1 + 1):
                    yc = self.lat0 + (r + 0.5) * size
                    if lo <= yc < hi:
                        crossings[r].append(ax + (yc - ay) * (bx - ax) / (by - ay))
        for r, xs in enumerate(crossings):
            xs.sort()
            base = r * self.ncols
            for a, b in zip(xs[0::2], xs[1::2]):
                c0 = max(0, math.ceil((a - self.lng0) * self.cpd - 0.5))
                c1 = min(self.ncols - 1, math.floor((b - self.lng0) * self.cpd - 0.5))
                if c0 <= c1:
                    self.cells[base + c0:base + c1 + 1] = b"\x01" * (c1 - c0 + 1)

    def mark_edges(self, rings):
        """Sets every cell that a boundary runs through (sampled at an eighth of a cell)."""
        step = 1.0 / (8 * self.cpd)
        for ring in rings:
            n = len(ring)
            for k in range(n):
                (ax, ay), (bx, by) = ring[k], ring[(k + 1) % n]
                count = max(1, int(math.ceil(max(abs(bx - ax), abs(by - ay)) / step)))
                for s in range(count + 1):
                    self.set_at(ax + (bx - ax) * s / count, ay + (by - ay) * s / count)

    def set_at(self, lng, lat):
        c = math.floor((lng - self.lng0) * self.cpd)
        r = math.floor((lat - self.lat0) * self.cpd)
        if 0 <= c < self.ncols and 0 <= r < self.nrows:
            self.cells[r * self.ncols + c] = 1

    def get(self, c, r):
        return 0 <= c < self.ncols and 0 <= r < self.nrows and self.cells[r * self.ncols + c]

    def count(self):
        return sum(1 for v in self.cells if v)


def conservative(rings, lng0, lat0, ncols, nrows, cpd):
    raster = Raster(lng0, lat0, ncols, nrows, cpd)
    raster.fill_centres(rings)
    raster.mark_edges(rings)
    return raster


def build_mask(countries):
    rings = []
    for name in MAINLAND_UNITS + ["Hong Kong", "Macao", "Taiwan"]:
        rings.extend(countries[name])
    raster = conservative(rings, 72.0, 3.0, MASK_COLS, MASK_ROWS, 50)
    bits = bytearray(MASK_ROWS * MASK_COLS // 8)
    for r in range(MASK_ROWS - 1):
        base = r * MASK_COLS
        for c in range(MASK_COLS - 1):
            if raster.cells[base + c]:
                bits[r * (MASK_COLS // 8) + c // 8] |= 1 << (c % 8)
    return bits


def build_taiwan(countries):
    lng_first, lat_first, lng_end, lat_end, cpd = GRIDS["Taiwan"]
    ncols, nrows = lng_end - lng_first, lat_end - lat_first
    land = conservative(countries["Taiwan"], lng_first / cpd, lat_first / cpd, ncols + 1, nrows + 1, cpd)
    cells = bytearray(ncols * nrows)
    for r in range(nrows):
        for c in range(ncols):
            if land.get(c, r) or land.get(c + 1, r) or land.get(c, r + 1) or land.get(c + 1, r + 1):
                cells[r * ncols + c] = 1
    return cells


def build_territory(countries, key, unit):
    lng_first, lat_first, lng_end, lat_end, cpd = GRIDS[key]
    ncols, nrows = lng_end - lng_first, lat_end - lat_first
    window = (lng_first / cpd, lat_first / cpd, ncols, nrows, cpd)
    own = Raster(*window)
    own.fill_centres(countries[unit])
    waters = Raster(*window)
    waters.fill_centres([WATER_OUTLINES[key]])
    mainland = Raster(*window)
    for name in MAINLAND_UNITS:
        mainland.fill_centres(countries[name])
    return bytearray(1 if own.cells[i] or (waters.cells[i] and not mainland.cells[i]) else 0
                     for i in range(ncols * nrows))


def c_array(name, data):
    lines = [f"extern const uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: rasterise.py countries-10m.json output.cpp")
    countries = load_rings(sys.argv[1])
    mask = build_mask(countries)
    packed = zlib.compress(bytes(mask), 9)
    grids = {
        "Taiwan": build_taiwan(countries),
        "HongKong": build_territory(countries, "HongKong", "Hong Kong"),
        "Macau": build_territory(countries, "Macau", "Macao"),
    }
    set_bits = sum(bin(b).count("1") for b in mask)
    summary = [f"mask: {set_bits} of {MASK_ROWS * MASK_COLS} bits set, {len(packed)} bytes compressed"]
    summary += [f"{k}: {sum(grids[k])} of {len(grids[k])} cells set" for k in grids]
    out = [
        "// Generated by tools/china_region/generate from Natural Earth 1:10m admin-0",
        "// countries (public domain). Do not edit; rerun the generator instead.",
        "//   " + "\n//   ".join(summary),
        "#include \"objects/geo/china_region_data.h\"",
        "",
        c_array("kChinaMaskZlib", packed),
        f"extern const uint32_t kChinaMaskZlibSize = {len(packed)};",
        c_array("kTaiwanGridCells", grids["Taiwan"]),
        c_array("kHongKongGridCells", grids["HongKong"]),
        c_array("kMacauGridCells", grids["Macau"]),
        "",
    ]
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write("\n".join(out))
    print("\n".join(summary))


if __name__ == "__main__":
    main()
