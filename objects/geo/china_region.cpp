/*
 * Answers two separate questions about a latitude and longitude. IsInChina checks a bounding box,
 * turns down points in the three region grids and leaves the rest to a bit mask inflated with
 * zlib. IsInHkMoTw uses neither grids nor mask: it scales the point to integers and tests it
 * against three polygons. Mask and polygons are each built on first use and then kept.
 */
#include "objects/geo/china_region.h"

#include <zlib.h>

#include <cmath>
#include <vector>

#include "objects/geo/china_region_data.h"
#include "objects/geo/polygon.h"

namespace {

// One bit a cell: 2550 rows of 3200 columns at 0.02 degree span the 51 by 64 degrees of the box in
// IsInChinaWith.
constexpr uint32_t kMaskBytes = 2550 * 400;
// Room beyond the mask so a longer stream shows as a wrong size, not a fit.
constexpr uint32_t kMaskInflateLimit = kMaskBytes + 100;

// Bounds are in cells, ends exclusive: at 50 a degree, 5999 is longitude 119.98. kTaiwanOutline
// starts further west, near 118.09, so grid and outline can give different answers there.
const RegionGrid kTaiwan{5999, 1093, 6102, 1267, 50, kTaiwanGridCells};
const RegionGrid kHongKong{11381, 2213, 11450, 2257, 100, kHongKongGridCells};
const RegionGrid kMacau{11353, 2207, 11364, 2222, 100, kMacauGridCells};

// header.mask points into bits, so a copy would still refer to the first object's buffer. It stays
// null when inflating fails.
struct InflatedMask {
  std::vector<uint8_t> bits;
  ChinaMask header{nullptr, 300, 5400, 7200, 13600, 400, 2550};

  InflatedMask() {
    if (InflateChinaMask(std::span<const uint8_t>(kChinaMaskZlib, kChinaMaskZlibSize), &bits)) {
      header.mask = bits.data();
    }
  }
};

// The lowest bit comes first: column 10 is bit 2 of byte 1. The caller keeps row and col in range.
bool MaskBit(const ChinaMask& m, int64_t row, int64_t col) {
  return (m.mask[row * m.bytes_per_row + col / 8] >> (col % 8)) & 1;
}

// Stored outline points (longitude, latitude) of the three territories.
constexpr double kHongKongOutline[] = {
    114.49883,  22.14862,  113.88422,  22.150316, 113.81493,  22.21411,  113.8932,   22.44023,
    113.996027, 22.509091, 114.06096,  22.49991,  114.090553, 22.533083, 114.11804,  22.52865,
    114.17766,  22.553072, 114.218878, 22.553377, 114.230698, 22.543279, 114.31892,  22.56773,
    114.430058, 22.560915, 114.454144, 22.536859, 114.45831,  22.45926,  114.49814,  22.36532};
constexpr double kMacauOutline[] = {
    113.547973, 22.111164, 113.54702,  22.119826, 113.543922, 22.12251,  113.544181, 22.149391,
    113.523817, 22.181152, 113.532554, 22.198542, 113.529112, 22.212527, 113.541469, 22.21685,
    113.545169, 22.217228, 113.552157, 22.216153, 113.561689, 22.213809, 113.59194,  22.16865,
    113.60378,  22.12763,  113.572826, 22.107043};
// Takes in Kinmen and Matsu as well as the island.
constexpr double kTaiwanOutline[] = {
    120.66284,  21.83091,  118.177868, 24.269693, 118.088439, 24.389759, 118.276158, 24.516841,
    118.436717, 24.556048, 118.52213,  24.548151, 118.593691, 24.376359, 119.405532, 25.108099,
    120.14923,  25.23973,  119.936266, 25.921719, 119.852395, 26.041531, 119.91153,  26.234026,
    119.989702, 26.309032, 120.43213,  26.41893,  120.60654,  26.36726,  122.35474,  25.61676,
    124.56299,  26.3525,   124.99146,  25.76032,  122.40967,  24.657,    121.70654,  21.63701};

struct Territory {
  DPolygon polygon;
  DPolygonBound bound;

  template <size_t N>
  explicit Territory(const double (&outline)[N]) {
    std::vector<int32_t> xy;
    xy.reserve(N);
    // Must match the scaling and truncation in IsInHkMoTw, or outline and point would not line up.
    for (double v : outline) xy.push_back(static_cast<int32_t>(v * 100000));
    polygon.AssignPoints32(xy);
    bound = polygon.GetBound();
  }

  // The cheap box test spares most far points the polygon walk. y grows northwards, so top is the
  // southern edge.
  bool Contains(int32_t x, int32_t y) const {
    return bound.left <= x && x < bound.right && bound.top <= y && y < bound.bottom &&
           polygon.Contains(x, y) == 1;
  }
};

struct Territories {
  Territory hong_kong{kHongKongOutline};
  Territory macau{kMacauOutline};
  Territory taiwan{kTaiwanOutline};
};

const Territories& GetTerritories() {
  static const Territories territories;  // built once, thread-safe
  return territories;
}

}  // namespace

bool InflateChinaMask(std::span<const uint8_t> stream, std::vector<uint8_t>* bits) {
  bits->assign(kMaskInflateLimit, 0);
  uLongf size = kMaskInflateLimit;
  // size goes in as the room and comes back as the bytes written, so a short stream fails too.
  if (uncompress(bits->data(), &size, stream.data(), stream.size()) == Z_OK && size == kMaskBytes) {
    bits->resize(kMaskBytes);
    return true;
  }
  std::vector<uint8_t>().swap(*bits);
  return false;
}

bool RegionGrid::Contains(double lat, double lng) const {
  const double row_f = std::trunc(cells_per_degree * lat);
  const double col_f = std::trunc(cells_per_degree * lng);
  // Compared as doubles first, so NaN and far-off values never reach a cast.
  if (!(row_f >= lat_first && row_f < lat_end && col_f >= lng_first && col_f < lng_end)) return false;
  const int64_t row = static_cast<int64_t>(row_f), col = static_cast<int64_t>(col_f);
  // 25 N, 121.5 E in kTaiwan is row 1250, column 6075: cell 103 * 157 + 76 = 16247.
  return cells[(lng_end - lng_first) * (row - lat_first) + (col - lng_first)] != 0;
}

const ChinaMask& GetChinaMask() {
  static const InflatedMask inflated;  // built once, thread-safe
  return inflated.header;
}

bool StaticInitChinaMask() { return GetChinaMask().mask != nullptr; }

const RegionGrid& TaiwanGrid() { return kTaiwan; }
const RegionGrid& HongKongGrid() { return kHongKong; }
const RegionGrid& MacauGrid() { return kMacau; }

int IsInChinaWith(const ChinaMask& m, double lat, double lng) {
  if (!(lat >= 3 && lat <= 54 && lng >= 72 && lng <= 136)) return 0;
  // Asked before the mask, so a grid hit wins whatever the mask holds.
  if (kHongKong.Contains(lat, lng) || kMacau.Contains(lat, lng) || kTaiwan.Contains(lat, lng)) return 0;
  // Without a mask, the rest of the box counts as inside.
  if (m.mask == nullptr) return 1;
  // With the built-in mask, 40 N, 116 E gives column (11600 - 7200) / 2 = 2200 and row (4000 -
  // 300) / 2 = 1850.
  const int64_t col = static_cast<int64_t>((lng * 100 - m.lng_origin) * 0.5);
  const int64_t row = static_cast<int64_t>((lat * 100 - m.lat_origin) * 0.5);
  // The last column and row are never used, so the neighbours below stay inside.
  if (col >= int64_t{m.bytes_per_row} * 8 - 1 || row >= m.row_count - 1 || col < 0 || row < 0) return 0;
  // Looking one cell north and east as well widens the marked area by one cell to the south and
  // west.
  return MaskBit(m, row, col) || MaskBit(m, row, col + 1) || MaskBit(m, row + 1, col) ||
                 MaskBit(m, row + 1, col + 1)
             ? 1
             : 0;
}

int IsInChina(double lat, double lng) { return IsInChinaWith(GetChinaMask(), lat, lng); }

bool IsInHkMoTw(double lat, double lng) {
  // The polygons are in 1/100000 degree; keep the casts inside int32.
  if (!(lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180)) return false;
  const int32_t x = static_cast<int32_t>(lng * 100000);
  const int32_t y = static_cast<int32_t>(lat * 100000);
  const Territories& t = GetTerritories();
  return t.hong_kong.Contains(x, y) || t.macau.Contains(x, y) || t.taiwan.Contains(x, y);
}
