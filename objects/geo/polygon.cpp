/*
 * Stores a vertex list and answers whether a point lies inside it. Both Assign methods clear the
 * old region, copy the pairs and then build the boxes, which must match the vertices because
 * Contains relies on them to reject points early. Contains sends two vertices to the circle or
 * rectangle test and other lists through the overall box to ContainsRing. That loop counts the
 * edges crossed by a ray running from the point toward smaller x; an odd count means inside.
 */
#include "objects/geo/polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

bool DPolygonBox::Contains(double x, double y) const {
  return static_cast<double>(x0) <= x && x < static_cast<double>(x1) &&
         static_cast<double>(y0) <= y && y < static_cast<double>(y1);
}

void DPolygonBox::Extend(int64_t x, int64_t y) {
  // The first point sets all four sides; a plain min and max would stretch the box out to the
  // unset marker.
  if (!IsSet()) {
    x0 = x1 = x;
    y0 = y1 = y;
    return;
  }
  x0 = std::min(x0, x);
  x1 = std::max(x1, x);
  y0 = std::min(y0, y);
  y1 = std::max(y1, y);
}

void DPolygon::Clear() {
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<DPolygonPoint>().swap(points_);
  std::vector<DPolygonBox>().swap(blocks_);
  points_per_block_ = 0;
  wide_ = false;
  box_.Reset();
}

int DPolygon::SetPoints(const int32_t* points, int32_t count) {
  if (count <= 2 || points == nullptr) return 0;
  return AssignPoints32(std::span<const int32_t>(points, static_cast<size_t>(count) * 2));
}

namespace {
template <typename T>
void AppendPairs(std::vector<DPolygonPoint>& points, std::span<const T> xy_pairs) {
  points.reserve(xy_pairs.size() / 2);
  // A trailing value without a partner is dropped.
  for (size_t i = 0; i + 1 < xy_pairs.size(); i += 2) points.push_back({xy_pairs[i], xy_pairs[i + 1]});
}
}  // namespace

int DPolygon::AssignPoints32(std::span<const int32_t> xy_pairs) {
  Clear();
  try {
    AppendPairs(points_, xy_pairs);
    BuildBoxes();
  } catch (const std::bad_alloc&) {
    Clear();
    return 0;
  }
  return 1;
}

int DPolygon::AssignPoints64(std::span<const int64_t> xy_pairs) {
  Clear();
  try {
    AppendPairs(points_, xy_pairs);
    // Set after Clear, which resets the flag.
    wide_ = true;
    BuildBoxes();
  } catch (const std::bad_alloc&) {
    Clear();
    return 0;
  }
  return 1;
}

bool DPolygon::IsCircle() const {
  // A circle is its centre followed by a point at the same height to the left: (10, 5), (7, 5) is
  // centre (10, 5), radius 3. Other pairs are the low and high corners of a rectangle.
  return points_.size() == 2 && points_[0].y == points_[1].y && points_[0].x > points_[1].x;
}

void DPolygon::BuildBoxes() {
  box_.Reset();
  std::vector<DPolygonBox>().swap(blocks_);
  points_per_block_ = 0;
  const int64_t n = static_cast<int64_t>(points_.size());
  if (n == 0) return;
  int64_t w = 0;
  if (n > kBlockThreshold) {
    w = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    // 225 vertices give w = 15 and 16 boxes, the last left unset; 230 also give 16, the last
    // covering the 5 left over. The extra box makes room for that remainder.
    blocks_.assign(static_cast<size_t>(n / w + 1), DPolygonBox{});  // may throw: callers catch
    points_per_block_ = static_cast<int32_t>(w);
  }
  if (n == 2) {
    const DPolygonPoint& p0 = points_[0];
    const DPolygonPoint& p1 = points_[1];
    if (IsCircle()) {
      const int64_t r = p0.x - p1.x;
      box_ = {p0.x - r, p0.y - r, p0.x + r, p0.y + r};
    } else {
      box_.Extend(p0.x, p0.y);
      box_.Extend(p1.x, p1.y);
    }
    return;
  }
  for (int64_t i = 0; i < n; ++i) {
    box_.Extend(points_[i].x, points_[i].y);
    if (w == 0) continue;
    DPolygonBox& block = blocks_[static_cast<size_t>(i / w)];
    block.Extend(points_[i].x, points_[i].y);
    // A block's box also takes in the vertex before and the vertex after it, wrapping round the
    // ring. The one after matters: the block's last edge ends there, and without it ContainsRing
    // could skip an edge that crosses the ray.
    if (i % w == 0) {
      const DPolygonPoint& prev = points_[static_cast<size_t>(i == 0 ? n - 1 : i - 1)];
      block.Extend(prev.x, prev.y);
    }
    if (i % w == w - 1 || i == n - 1) {
      const DPolygonPoint& next = points_[static_cast<size_t>(i == n - 1 ? 0 : i + 1)];
      block.Extend(next.x, next.y);
    }
  }
}

int DPolygon::ContainsTwoPoint(double x, double y) const {
  const DPolygonPoint& p0 = points_[0];
  const DPolygonPoint& p1 = points_[1];
  if (IsCircle()) {
    const double r = static_cast<double>(p0.x - p1.x);
    const double dx = x - static_cast<double>(p0.x);
    const double dy = y - static_cast<double>(p0.y);
    // The rim counts as inside, unlike the high sides of a rectangle.
    return std::sqrt(dx * dx + dy * dy) <= r ? 1 : 0;
  }
  return static_cast<double>(p0.x) <= x && x < static_cast<double>(p1.x) &&
                 static_cast<double>(p0.y) <= y && y < static_cast<double>(p1.y)
             ? 1
             : 0;
}

namespace {

// Where the edge's line meets the horizontal through y; k is its slope. Only
// called for edges that are neither horizontal nor vertical.
double CrossingX(const DPolygonPoint& a, const DPolygonPoint& b, double y) {
  const double k = static_cast<double>(a.y - b.y) / static_cast<double>(a.x - b.x);
  return (y - (static_cast<double>(a.y) - static_cast<double>(a.x) * k)) / k;
}

// True when (x, y) lies on the edge c -> d, by the loose rule the vertex case
// of the crossing count uses (low end first for axis-parallel edges).
bool OnEdge(const DPolygonPoint& c, const DPolygonPoint& d, double x, double y) {
  const double cx = static_cast<double>(c.x), cy = static_cast<double>(c.y);
  const double dx = static_cast<double>(d.x), dy = static_cast<double>(d.y);
  if (c.y == d.y) return y == cy && cx <= x && x <= dx;
  if (c.x == d.x) return x == cx && cy <= y && y <= dy;
  return x == CrossingX(c, d, y);
}

}  // namespace

int DPolygon::ContainsRing(double x, double y) const {
  const int64_t n = static_cast<int64_t>(points_.size());
  const int64_t w = points_per_block_;
  auto at = [&](int64_t k) -> const DPolygonPoint& { return points_[static_cast<size_t>(k)]; };
  auto next_of = [&](int64_t k) -> const DPolygonPoint& { return at(k == n - 1 ? 0 : k + 1); };
  int64_t crossings = 0;
  int64_t limit = n;
  for (int64_t i = 0; i < limit;) {
    if (w > 0 && i % w == 0) {
      const DPolygonBox& block = blocks_[static_cast<size_t>(i / w)];
      // The block is skipped when its edges all lie above, below or to the right of the point. The
      // test runs only when i lands on a block's first vertex; if a double step jumps over that
      // vertex, the block is simply walked edge by edge.
      if (y < static_cast<double>(block.y0) || y > static_cast<double>(block.y1) ||
          x < static_cast<double>(block.x0)) {
        i += w;
        continue;
      }
    }
    const DPolygonPoint& a = at(i);
    const DPolygonPoint& b = next_of(i);
    const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
    const double bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
    // Drops repeated vertices, edges that miss the ray's height and edges with no part left of the
    // point.
    if (a == b || y < std::min(ay, by) || y > std::max(ay, by) || std::min(ax, bx) >= x) {
      ++i;
      continue;
    }
    const bool through_a = y == ay && x > ax;
    const bool through_b = y == by && x > bx;
    if (through_a || through_b) {
      if (a.y == b.y) {
        if (ax <= x && x <= bx) return 0;
        ++i;
        continue;
      }
      // u and v are the heights on either side of the vertex the ray passes through. For through_b
      // the loop walks over further vertices at the ray's height until one leaves it. With y = 0,
      // heights -3, 0, 0, 4 give u = -3, v = 4, one crossing; -3, 0, 0, -2 only touch the ray and
      // count nothing.
      double u = 0, v = 0;
      if (through_a) {
        u = static_cast<double>(at(i == 0 ? n - 1 : i - 1).y);
        // The edge before is level with the ray, so the edge that entered this level run has the
        // say on the crossing.
        if (u == y) {
          ++i;
          continue;
        }
        v = by;
      } else {
        u = ay;
        v = y;
        for (int64_t step = 2; step < n + 2; ++step) {
          const double vy = static_cast<double>(at((i + step) % n).y);
          if (vy != y) {
            v = vy;
            break;
          }
        }
      }
      if ((u >= y && v >= y) || (u <= y && v <= y)) {
        ++i;
        continue;
      }
      ++crossings;
      if (i == 0 && through_a) {
        // The closing edge meets the same vertex: do not visit it later.
        --limit;
        if (OnEdge(at(0), at(limit), x, y)) return 0;
        ++i;
        continue;
      }
      ++i;
      if (i == limit) break;
      // The following edge starts at the vertex just counted. It is checked for holding the point
      // and then passed over, since counting it too would cancel the crossing.
      if (OnEdge(at(i), i == limit - 1 ? at(0) : at(i + 1), x, y)) return 0;
      ++i;
      continue;
    }
    if (x > ax && x > bx) {
      ++crossings;
    } else {
      // Level edges were dealt with above and vertical ones were either dropped or counted, so the
      // slope is neither zero nor infinite here. For the edge (0, 0) to (10, 10) and the point (7,
      // 5) the ray meets it at x = 5, which counts.
      const double xi = CrossingX(a, b, y);
      if (x > xi) ++crossings;
      if (x == xi) return 0;
    }
    ++i;
  }
  return (crossings & 1) ? 1 : 0;
}

int DPolygon::Contains(double x, double y) const {
  if (points_.empty()) return 0;
  if (points_.size() == 2) return ContainsTwoPoint(x, y);
  // If the low x equals the unset marker, the box is not consulted and the ring loop alone
  // decides.
  if (box_.x0 != DPolygonBox::kUnset && !box_.Contains(x, y)) return 0;
  return ContainsRing(x, y);
}

namespace {
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
}  // namespace

DPolygonBound DPolygon::GetBound() const {
  DPolygonBound bound;
  if (points_.empty()) return bound;
  if (IsCircle()) {
    // A circle's second vertex only encodes the radius, so its extent cannot come from the vertex
    // minimum and maximum used below.
    const int64_t r = points_[0].x - points_[1].x;
    return {Clamp32(points_[0].x - r), Clamp32(points_[0].y - r), Clamp32(points_[0].x + r),
            Clamp32(points_[0].y + r)};
  }
  int64_t left = points_[0].x, right = left, top = points_[0].y, bottom = top;
  for (const DPolygonPoint& p : points_) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)};
}
