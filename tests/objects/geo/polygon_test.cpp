/*
 * Checks DPolygon, which answers whether a point lies in a region given as integer x, y pairs.
 * Three or more vertices form an even-odd ring, and two stand for a circle or a rectangle.
 * Hand-made figures pin the answers on edges and corners, while random rings are compared with a
 * slow exact reference. Rings above 224 vertices also keep bounding boxes for blocks of vertices,
 * so sizes on both sides of that limit are tried.
 */
#include "objects/geo/polygon.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

DPolygon Make(std::vector<int32_t> xy) {
  DPolygon poly;
  EXPECT_EQ(poly.AssignPoints32(xy), 1);
  return poly;
}

// Walks back pair by pair and keeps x before y: {0,0, 10,0, 0,10} becomes {0,10, 10,0, 0,0}.
// Reversing single numbers would swap the axes.
std::vector<int32_t> Reversed(const std::vector<int32_t>& xy) {
  std::vector<int32_t> out;
  for (size_t i = xy.size(); i >= 2; i -= 2) {
    out.push_back(xy[i - 2]);
    out.push_back(xy[i - 1]);
  }
  return out;
}

struct Probe {
  double x, y;
  int inside;
};

void ExpectProbes(const DPolygon& poly, std::initializer_list<Probe> probes, const char* what) {
  for (const Probe& p : probes) {
    EXPECT_EQ(poly.Contains(p.x, p.y), p.inside) << what << " at (" << p.x << ", " << p.y << ")";
  }
}

// Plain even-odd reference on points given in half units (2x, 2y) so every test
// is exact integer arithmetic. Returns -1 for a point on the boundary.
int ReferenceEvenOdd(const std::vector<DPolygonPoint>& v, int64_t x2, int64_t y2) {
  const size_t n = v.size();
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const int64_t ax = v[i].x * 2, ay = v[i].y * 2;
    const int64_t bx = v[(i + 1) % n].x * 2, by = v[(i + 1) % n].y * 2;
    const __int128 cross = static_cast<__int128>(bx - ax) * (y2 - ay) - static_cast<__int128>(by - ay) * (x2 - ax);
    // A zero cross product puts the point on the edge's line; the range checks then limit that to
    // the edge itself.
    if (cross == 0 && std::min(ax, bx) <= x2 && x2 <= std::max(ax, bx) && std::min(ay, by) <= y2 &&
        y2 <= std::max(ay, by)) {
      return -1;
    }
    // The strict comparison on both ends makes a vertex level with the point count once where the
    // ring passes through it. With ends at y 0, 5, 10 and the point at 5, the first edge does not
    // cross and the second does. Horizontal edges drop out, so by - ay is not zero below.
    if ((ay > y2) != (by > y2)) {
      // Crossing strictly left of the point: x_cross < x2, compared without division.
      const __int128 lhs = static_cast<__int128>(x2 - ax) * (by - ay);
      const __int128 rhs = static_cast<__int128>(bx - ax) * (y2 - ay);
      // Multiplying the inequality by by - ay flips it when that is negative, hence the two forms.
      if ((by - ay) > 0 ? lhs > rhs : lhs < rhs) inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

}  // namespace

TEST(DPolygon, FiguresOfSimpleRegions) {
  const std::vector<int32_t> square = {0, 0, 10, 0, 10, 10, 0, 10};
  ExpectProbes(Make(square), {{5, 5, 1}, {10, 5, 0}, {5, 10, 0}, {5, 0, 0}, {0, 5, 0}}, "square");

  ExpectProbes(Make({0, 0, 10, 0, 0, 10}), {{2, 2, 1}, {5, 5, 0}}, "triangle");
  // The rays through (3, 5) and (7, 5) run into the corners at (0, 5) and (10, 5), which must not
  // be counted twice.
  ExpectProbes(Make({0, 5, 5, 0, 10, 5, 5, 10}), {{7, 5, 1}, {3, 5, 1}, {5, 5, 1}, {11, 5, 0}}, "diamond");

  const std::vector<int32_t> notched = {0, 0, 10, 0, 10, 10, 6, 10, 6, 5, 4, 5, 4, 10, 0, 10};
  // (5, 5) lies on the notch's floor. Its answer is 1 in this direction and 0 reversed, so the
  // result on a boundary depends on vertex order; the other points keep theirs.
  ExpectProbes(Make(notched), {{5, 5, 1}, {5, 4, 1}, {2, 5, 1}, {8, 5, 1}, {5, 6, 0}}, "notched");
  ExpectProbes(Make(Reversed(notched)), {{5, 5, 0}, {5, 4, 1}, {2, 5, 1}, {8, 5, 1}, {5, 6, 0}},
               "notched reversed");
}

TEST(DPolygon, SetPointsRefusesTwoVerticesAndKeepsOldRegion) {
  DPolygon poly;
  const int32_t square[] = {0, 0, 10, 0, 10, 10, 0, 10};
  ASSERT_EQ(poly.SetPoints(square, 4), 1);
  const int32_t pair[] = {100, 50, 90, 50};
  // SetPoints refuses the pair that AssignPoints32 accepts as a circle in the next test.
  EXPECT_EQ(poly.SetPoints(pair, 2), 0);
  EXPECT_EQ(poly.point_count(), 4);
  EXPECT_EQ(poly.Contains(5, 5), 1);
  poly.Clear();
  EXPECT_EQ(poly.point_count(), 0);
  EXPECT_FALSE(poly.box().IsSet());
}

TEST(DPolygon, CircleAndRectangle) {
  // Centre (100, 50) and a rim point 10 away; the rim counts as inside. The pair {0, 0, 10, 20}
  // further down is a half-open rectangle instead.
  DPolygon circle = Make({100, 50, 90, 50});
  ExpectProbes(circle, {{100, 60, 1}, {90, 50, 1}, {111, 50, 0}, {100, 50, 1}}, "circle");
  const DPolygonBound b = circle.GetBound();
  EXPECT_EQ(b.left, 90);
  EXPECT_EQ(b.top, 40);
  EXPECT_EQ(b.right, 110);
  EXPECT_EQ(b.bottom, 60);

  ExpectProbes(Make({0, 0, 10, 20}), {{0, 0, 1}, {10, 0, 0}, {0, 20, 0}, {9.5, 19.5, 1}}, "rectangle");
  ExpectProbes(Make({10, 0, 0, 20}), {{5, 5, 0}}, "inverted rectangle is empty");
}

TEST(DPolygon, EmptyPolygonAnswersNothing) {
  DPolygon poly;
  EXPECT_EQ(poly.Contains(0, 0), 0);
  EXPECT_EQ(poly.ContainsInt(-5, 7), 0);
  const DPolygonBound b = poly.GetBound();
  EXPECT_EQ(b.left | b.top | b.right | b.bottom, 0);
}

TEST(DPolygonBox, UnsetValueIsAlsoACoordinate) {
  DPolygonBox box;
  box.Extend(DPolygonBox::kUnset, 5);
  EXPECT_FALSE(box.IsSet());  // x0 and x1 both hold the marker
  box.Extend(3, 4);
  EXPECT_EQ(box.x0, 3);
  EXPECT_EQ(box.x1, 3);
  EXPECT_EQ(box.y0, 4);
  EXPECT_TRUE(box.Contains(3, 4) == false);  // half open: an empty box holds nothing
}

TEST(DPolygon, BlockBoxesAbove224Vertices) {
  // A star-ish ring of 225 vertices.
  std::vector<int32_t> xy;
  for (int i = 0; i < 225; ++i) {
    const double a = 2 * 3.141592653589793 * i / 225;
    const double r = (i % 2) ? 1000 : 700;
    xy.push_back(static_cast<int32_t>(r * std::cos(a)));
    xy.push_back(static_cast<int32_t>(r * std::sin(a)));
  }
  DPolygon poly = Make(xy);
  // 225 vertices in blocks of 15 fill 15 boxes; the sixteenth stays unset.
  EXPECT_EQ(poly.points_per_block(), 15);
  ASSERT_EQ(poly.blocks().size(), 16u);
  EXPECT_FALSE(poly.blocks().back().IsSet());

  xy.resize(224 * 2);
  EXPECT_EQ(Make(xy).points_per_block(), 0);
}

// Random rings, many self-crossing, on a small lattice so rays run through
// vertices and along edges often; below and above the block threshold.
TEST(DPolygon, MatchesPlainEvenOddOffTheBoundary) {
  std::mt19937 rng(12345);
  for (int size : {3, 4, 7, 20, 224, 225, 400, 1000}) {
    for (int round = 0; round < 6; ++round) {
      const int span = (round % 2) ? 12 : 200;
      std::uniform_int_distribution<int32_t> coord(-span, span);
      std::vector<int32_t> xy;
      for (int i = 0; i < size * 2; ++i) xy.push_back(coord(rng));
      DPolygon poly = Make(xy);
      EXPECT_EQ(poly.points_per_block() > 0, size > 224);
      // Half units again: the range reaches two whole units beyond the lattice, so points outside
      // the ring are drawn too.
      std::uniform_int_distribution<int64_t> half(-2 * span - 4, 2 * span + 4);
      int compared = 0;
      for (int k = 0; k < 3000; ++k) {
        const int64_t x2 = half(rng), y2 = half(rng);
        const int expected = ReferenceEvenOdd(poly.points(), x2, y2);
        if (expected < 0) continue;
        ++compared;
        ASSERT_EQ(poly.Contains(x2 / 2.0, y2 / 2.0), expected)
            << "size " << size << " round " << round << " point (" << x2 / 2.0 << ", " << y2 / 2.0 << ")";
      }
      // Guards against a run in which nearly all points were skipped as boundary points.
      EXPECT_GT(compared, 1000);
    }
  }
}

// World-pixel sized coordinates: differences that do not fit 32 bits.
TEST(DPolygon, WideCoordinatesDoNotOverflow) {
  // Edges here are 4000000000 wide, too much for 32 bits, and a product of two such differences,
  // 1.6e19, is too much for int64_t as well.
  DPolygon narrow = Make({-2000000000, -2000000000, 2000000000, -2000000000, 0, 2000000000});
  EXPECT_EQ(narrow.Contains(0, 0), 1);
  EXPECT_EQ(narrow.Contains(1500000000, 1000000000), 0);
  EXPECT_EQ(narrow.Contains(-900000000, 1), 1);

  const int64_t base = int64_t{1} << 40;
  const std::vector<int64_t> wide = {base, base, base + 1000, base, base + 1000, base + 1000, base, base + 1000};
  DPolygon poly;
  ASSERT_EQ(poly.AssignPoints64(wide), 1);
  EXPECT_TRUE(poly.wide_points());
  EXPECT_EQ(poly.ContainsInt(base + 500, base + 500), 1);
  EXPECT_EQ(poly.Contains64(static_cast<double>(base + 1500), static_cast<double>(base + 500)), 0);
}
