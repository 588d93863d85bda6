#!/usr/bin/python3
"""Builds the China mask and the Hong Kong, Macau and Taiwan grids.

Inputs (both public domain, Natural Earth):
  countries-10m.json   admin-0 countries at 1:10m, as TopoJSON from the
                       world-atlas npm package;
  maritime-chn.geojson admin-0 maritime indicator lines as China's point of
                       view draws them, of which the dashes of the South China
                       Sea line are used.
Output: a C++ source file with the zlib-compressed mask and the three grids'
cell bytes. Only the standard library is used, so a run is reproducible.

Layout of the results (what objects/geo/china_region.cpp reads):
  mask   2550 rows x 3200 columns of 0.02 degree, row r from latitude 3 + 0.02 r,
         column c from longitude 72 + 0.02 c; bit c % 8 (least significant
         first) of byte r * 400 + c / 8. A cell is set when it touches the land
         of China (with its islands), Hong Kong, Macau or Taiwan, or lies in
         the seas Chinese map data is drawn over: the coastal waters (within
         COAST_KM of the mainland's and Hainan's land and nearer to it than to
         foreign land or Taiwan's island), the Bohai inside its closing line,
         and the South China Sea inside the dashed line. A sea
         cell is left clear when a point of foreign land would answer 1 through
         it (the test also looks at a cell's north, east and north-east
         neighbours). The last row and the last column stay clear.
  grids  one byte per cell, rows south to north, over the bounds below.
         Taiwan: cells within TAIWAN_WATER_KM of the island, widened by one
         cell to the south and west so that the mask's north and east
         widening stays excluded.
         Hong Kong, Macau: cells that touch the territory's land, and cells
         whose centre lies in its waters (WATER_OUTLINES) and not on mainland
         land.
"""
import hashlib
import json
import math
import sys
import zlib

MASK_ROWS, MASK_COLS = 2550, 3200
MASK_LNG0, MASK_LAT0, MASK_CPD = 72.0, 3.0, 50
KM_PER_DEGREE = 111.195

# name: (first lng cell, first lat cell, end lng cell, end lat cell, cells per degree)
GRIDS = {
    "Taiwan": (5999, 1093, 6102, 1267, 50),
    "HongKong": (11381, 2213, 11450, 2257, 100),
    "Macau": (11353, 2207, 11364, 2222, 100),
}

# Coastal waters: the band of sea this close to the mainland's or Hainan's
# land and nearer to it than to any other land (the median line). The width
# is the one at which the mask's set-bit count meets that of the raster this
# one replaces (2,925,046 bits); from about 60 km on it lies within 2% of it.
COAST_KM = 220.0
BAND_STEP_KM = 10.0
# Cells rasterised around the mask, so that land outside it limits the band.
MARGIN_CELLS = 150
# Taiwan's grid takes in the island's own coastal waters.
TAIWAN_WATER_KM = 3.0

# The outlines that take in each territory's waters (longitude, latitude):
# Hong Kong's is the outline of its region polygon.
WATER_OUTLINES = {
    "HongKong": [
        (114.49883, 22.14862), (113.88422, 22.150316), (113.81493, 22.21411), (113.8932, 22.44023),
        (113.996027, 22.509091), (114.06096, 22.49991), (114.090553, 22.533083), (114.11804, 22.52865),
        (114.17766, 22.553072), (114.218878, 22.553377), (114.230698, 22.543279), (114.31892, 22.56773),
        (114.430058, 22.560915), (114.454144, 22.536859), (114.45831, 22.45926), (114.49814, 22.36532)],
    # Macau's sea area of 2015 reaches well past the outline its region
    # polygon uses; no public data set of it was at hand, so this follows its
    # published map by hand: the Inner Harbour, the channel off Hengqin, and
    # the waters east and south of Taipa and Coloane.
    "Macau": [
        (113.5300, 22.2150), (113.5500, 22.2170), (113.5900, 22.2170), (113.6150, 22.2000),
        (113.6200, 22.1600), (113.6200, 22.1100), (113.5950, 22.0880), (113.5600, 22.0900),
        (113.5450, 22.1050), (113.5420, 22.1400), (113.5320, 22.1800), (113.5250, 22.2000)],
}

# The Bohai inside its closing line from Laotieshan to Penglai; the other
# corners lie inland, on land that is in the mask anyway.
BOHAI = [(121.17, 38.72), (122.6, 39.4), (122.6, 41.3), (117.2, 41.3), (117.2, 37.2), (120.75, 37.2),
         (120.75, 37.82)]

# How the South China Sea polygon is closed between the ends of the dashed
# line: from the dash off Taiwan to the island's southern cape, across the
# Taiwan Strait's southern entrance to the coast, inland to the land border
# at the Beilun estuary, and down the Gulf of Tonkin along an approximation of
# its delimitation line to the gulf's mouth.
SCS_CLOSING = [(120.85, 21.90), (117.2, 23.6), (110.0, 22.0), (108.05, 21.55), (108.10, 21.47),
               (108.15, 21.20), (108.05, 20.70), (107.95, 20.15), (107.95, 19.90), (108.20, 19.30),
               (108.35, 18.50), (108.21, 17.78)]
SCS_DASH_COMMENT = "Chinese 9 dash line"
# sha256 of the dashes' coordinates as canonical text (see dash_line_digest).
SCS_DASH_SHA256 = "49d4d318f6008b4f5c64a898313a30cc020e36f73ed99dd86140cc17d68da55d"

MAINLAND_UNITS = ["China", "Spratly Is.", "Scarborough Reef"]
OWN_UNITS = MAINLAND_UNITS + ["Hong Kong", "Macao", "Taiwan"]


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


def load_dashes(path):
    """The dashes of the South China Sea line, each a list of (lng, lat)."""
    data = json.load(open(path, encoding="utf-8"))
    dashes = []
    for feature in data["features"]:
        if feature["properties"].get("COMMENT") != SCS_DASH_COMMENT:
            continue
        geom = feature["geometry"]
        lines = geom["coordinates"] if geom["type"] == "MultiLineString" else [geom["coordinates"]]
        dashes.extend([(float(x), float(y)) for x, y in line] for line in lines)
    return dashes


def dash_line_digest(dashes):
    """sha256 of the dashes as sorted canonical text, whatever the file's layout."""
    text = "\n".join(sorted(";".join(f"{x:.6f},{y:.6f}" for x, y in d) for d in dashes))
    return hashlib.sha256(text.encode("ascii")).hexdigest()


def scs_polygon(dashes):
    """Joins the dashes into one ring, ordered around the sea, closed along SCS_CLOSING."""
    cx, cy = 114.0, 12.0

    def angle(p):
        return math.atan2(p[1] - cy, p[0] - cx)

    def mid(d):
        return d[len(d) // 2]

    # Anticlockwise from the north: the west side first (north to south), then
    # the east side (south to north); the closing chain returns along the coast.
    ordered = sorted(dashes, key=lambda d: (angle(mid(d)) - math.pi / 2) % (2 * math.pi))
    ring = []
    for d in ordered:
        # Each dash runs on from the end nearest the previous one; the first
        # starts at its northern end.
        if ring:
            px, py = ring[-1]
            flip = math.dist(d[-1], (px, py)) < math.dist(d[0], (px, py))
        else:
            flip = d[-1][1] > d[0][1]
        ring.extend(d[::-1] if flip else d)
    ring.extend(SCS_CLOSING)
    return ring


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

    def rows(self):
        """The raster as one integer a row, bit c for column c."""
        table = bytes.maketrans(b"\x00\x01", b"01")
        out = []
        for r in range(self.nrows):
            text = self.cells[r * self.ncols:(r + 1) * self.ncols].translate(table)
            out.append(int(text[::-1].decode("ascii"), 2))
        return out


def conservative(rings, lng0, lat0, ncols, nrows, cpd):
    raster = Raster(lng0, lat0, ncols, nrows, cpd)
    raster.fill_centres(rings)
    raster.mark_edges(rings)
    return raster


def in_window(ring, lng0, lat0, lng1, lat1):
    return any(lng0 <= x <= lng1 and lat0 <= y <= lat1 for x, y in ring)


def dilate(rows, ncols, lat0, cpd, km):
    """Rows of bits set within km of a set cell (cell centres, spherical scale)."""
    full = (1 << ncols) - 1
    cell_km = KM_PER_DEGREE / cpd
    # Rounded, so that repeated small growths add up to their sum on average.
    reach = int(km / cell_km + 0.5)
    cache = {}

    def spread(r, w):
        key = (r, w)
        if key not in cache:
            if w == 0:
                cache[key] = rows[r]
            else:
                prev = spread(r, w - 1)
                cache[key] = (prev | (prev << 1) | (prev >> 1)) & full
        return cache[key]

    out = []
    nrows = len(rows)
    for r in range(nrows):
        if r >= 2 * reach + 2:
            for old in [k for k in cache if k[0] < r - reach - 1]:
                del cache[old]
        width_km = cell_km * math.cos(math.radians(lat0 + (r + 0.5) / cpd))
        acc = 0
        for dy in range(-reach, reach + 1):
            src = r + dy
            if not 0 <= src < nrows or not rows[src]:
                continue
            left = km * km - (dy * cell_km) ** 2
            if left < 0:
                continue
            acc |= spread(src, int(math.sqrt(left) / width_km + 0.5))
        out.append(acc)
    return out


def count_bits(rows):
    return sum(bin(v).count("1") for v in rows)


def coastal_band(mainland, rivals, ncols, lat0, cpd, km, step_km):
    """Cells within km of the mainland and nearer to it than to any rival land.

    Both lands grow by step_km at a time (a disc of step_km added to a disc
    of r gives one of r + step_km); a cell is taken when the mainland's growth
    reaches it before the rivals' does, which is the median line to within a
    step.
    """
    band = [0] * len(mainland)
    ours, theirs = mainland, rivals
    grown = 0.0
    while grown < km:
        step = min(step_km, km - grown)
        ours = dilate(ours, ncols, lat0, cpd, step)
        theirs = dilate(theirs, ncols, lat0, cpd, step)
        band = [b | (o & ~t) for b, o, t in zip(band, ours, theirs)]
        grown += step
    return band


def in_taiwan_grid(ring):
    lng_first, lat_first, lng_end, lat_end, cpd = GRIDS["Taiwan"]
    return all(lng_first / cpd <= x < lng_end / cpd and lat_first / cpd <= y < lat_end / cpd for x, y in ring)


def build_mask(countries, dashes):
    # Rasterised with a margin of MARGIN_CELLS around the mask so that land
    # just outside it still limits the coastal band.
    m = MARGIN_CELLS
    ncols, nrows = MASK_COLS + 2 * m, MASK_ROWS + 2 * m
    lng0, lat0 = MASK_LNG0 - m / MASK_CPD, MASK_LAT0 - m / MASK_CPD
    window = (lng0, lat0, ncols, nrows, MASK_CPD)
    box = (lng0 - 1, lat0 - 1, lng0 + ncols / MASK_CPD + 1, lat0 + nrows / MASK_CPD + 1)
    own = conservative([r for n in OWN_UNITS for r in countries[n]], *window).rows()
    mainland = conservative([r for n in MAINLAND_UNITS for r in countries[n]], *window).rows()
    foreign_rings = [r for n, rings in countries.items() if n not in OWN_UNITS for r in rings if in_window(r, *box)]
    foreign = conservative(foreign_rings, *window).rows()
    # Taiwan's island (as its grid takes it out) limits the band like foreign land.
    taiwan = conservative([r for r in countries["Taiwan"] if in_taiwan_grid(r)], *window).rows()
    rivals = [f | t for f, t in zip(foreign, taiwan)]

    seas = Raster(*window)
    seas.fill_centres([BOHAI, scs_polygon(dashes)])
    band = coastal_band(mainland, rivals, ncols, lat0, MASK_CPD, COAST_KM, BAND_STEP_KM)
    sea = [a | b for a, b in zip(band, seas.rows())]

    # A bit at (r, c) answers for points in cells (r, c), (r, c - 1), (r - 1, c)
    # and (r - 1, c - 1): none of them may be foreign land.
    full = (1 << ncols) - 1
    reached = [(f | (f << 1)) & full for f in foreign]
    blocked = [reached[r] | (reached[r - 1] if r else 0) for r in range(nrows)]
    keep = (1 << (MASK_COLS - 1)) - 1  # the last column stays clear
    rows = [((own[r] | (sea[r] & ~blocked[r])) >> m) & keep for r in range(m, m + MASK_ROWS)]
    rows[-1] = 0
    bits = bytearray()
    for v in rows:
        bits += v.to_bytes(MASK_COLS // 8, "little")
    land_bits = count_bits([(own[r] >> m) & keep for r in range(m, m + MASK_ROWS - 1)])
    return bits, land_bits, count_bits(rows) - land_bits


def build_taiwan(countries):
    lng_first, lat_first, lng_end, lat_end, cpd = GRIDS["Taiwan"]
    ncols, nrows = lng_end - lng_first, lat_end - lat_first
    window = (lng_first / cpd, lat_first / cpd, ncols + 1, nrows + 1, cpd)
    # Only the main island and the islets off it: Penghu, Kinmen and Matsu lie
    # outside the grid's bounds.
    land = conservative(countries["Taiwan"], *window)
    waters = dilate(land.rows(), ncols + 1, window[1], cpd, TAIWAN_WATER_KM)
    near = Raster(*window)
    for r, v in enumerate(waters):
        for c in range(ncols + 1):
            if v >> c & 1:
                near.cells[r * (ncols + 1) + c] = 1
    cells = bytearray(ncols * nrows)
    for r in range(nrows):
        for c in range(ncols):
            if near.get(c, r) or near.get(c + 1, r) or near.get(c, r + 1) or near.get(c + 1, r + 1):
                cells[r * ncols + c] = 1
    return cells


def build_territory(countries, key, unit):
    lng_first, lat_first, lng_end, lat_end, cpd = GRIDS[key]
    ncols, nrows = lng_end - lng_first, lat_end - lat_first
    window = (lng_first / cpd, lat_first / cpd, ncols, nrows, cpd)
    own = conservative(countries[unit], *window)
    waters = Raster(*window)
    waters.fill_centres([WATER_OUTLINES[key]])
    mainland = Raster(*window)
    mainland.fill_centres([r for n in MAINLAND_UNITS for r in countries[n]])
    return bytearray(1 if own.cells[i] or (waters.cells[i] and not mainland.cells[i]) else 0
                     for i in range(ncols * nrows))


def c_array(name, data):
    lines = [f"extern const uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--print-dash-digest":
        print(dash_line_digest(load_dashes(sys.argv[2])))
        return
    if len(sys.argv) != 4:
        sys.exit("usage: rasterise.py countries-10m.json maritime-chn.geojson output.cpp")
    countries = load_rings(sys.argv[1])
    dashes = load_dashes(sys.argv[2])
    digest = dash_line_digest(dashes)
    if digest != SCS_DASH_SHA256:
        sys.exit(f"the dashed line's coordinates have changed: sha256 {digest}")
    mask, own_bits, sea_bits = build_mask(countries, dashes)
    packed = zlib.compress(bytes(mask), 9)
    grids = {
        "Taiwan": build_taiwan(countries),
        "HongKong": build_territory(countries, "HongKong", "Hong Kong"),
        "Macau": build_territory(countries, "Macau", "Macao"),
    }
    set_bits = sum(bin(b).count("1") for b in mask)
    summary = [f"mask: {set_bits} of {MASK_ROWS * MASK_COLS} bits set ({own_bits} land, {sea_bits} sea), "
               f"{len(packed)} bytes compressed"]
    summary += [f"{k}: {sum(grids[k])} of {len(grids[k])} cells set" for k in grids]
    out = [
        "// Generated by tools/china_region/generate from Natural Earth 1:10m admin-0",
        "// countries and maritime indicator lines (public domain). Do not edit;",
        "// rerun the generator instead.",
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
    with open(sys.argv[3], "w", encoding="ascii") as f:
        f.write("\n".join(out))
    print("\n".join(summary))


if __name__ == "__main__":
    main()
