// Polygon regions: whether a point lies inside a closed list of integer
// vertices. Three or more vertices form a polygon (a point on its boundary is
// outside); two vertices form a circle or an axis-parallel rectangle. Polygons
// above 224 vertices carry block boxes so a test can skip whole runs of edges.
//
// Vertices are kept as 64-bit integers whatever their source width, and every
// difference of coordinates is taken in 64-bit arithmetic, so world-pixel
// coordinates cannot overflow a subtraction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct DPolygonBox {
  // x0 and x1 both holding this value mean "no box yet".
  static constexpr int64_t kUnset = -1000000000;

  int64_t x0 = kUnset;
  int64_t y0 = kUnset;
  int64_t x1 = kUnset;
  int64_t y1 = kUnset;

  void Reset() { x0 = y0 = x1 = y1 = kUnset; }
  bool IsSet() const { return !(x0 == kUnset && x1 == kUnset); }
  // Half open on the high sides: x0 <= x < x1 and y0 <= y < y1.
  bool Contains(double x, double y) const;
  void Extend(int64_t x, int64_t y);
};

struct DPolygonPoint {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const DPolygonPoint&) const = default;
};

// Inclusive bounds as GetBound reports them.
struct DPolygonBound {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class DPolygon {
 public:
  // Polygons above this many vertices get block boxes.
  static constexpr int32_t kBlockThreshold = 224;

  DPolygon() = default;

  // Drops the vertices and block boxes; the polygon is empty afterwards.
  void Clear();

  // Replaces the region by count (x, y) pairs of 32-bit vertices. Refuses
  // (returns 0, keeps the old region) fewer than three vertices; returns 0 with
  // the polygon empty when the vertices cannot be stored; 1 otherwise.
  int SetPoints(const int32_t* points, int32_t count);

  // For owners that supply the vertex list themselves: any count, two vertices
  // included (circle or rectangle). The boxes are rebuilt. Returns 0 with the
  // polygon empty when the vertices cannot be stored.
  int AssignPoints32(std::span<const int32_t> xy_pairs);
  int AssignPoints64(std::span<const int64_t> xy_pairs);

  // Recomputes the box and the block boxes from the vertices.
  void BuildBoxes();

  // 1 inside, 0 outside. Contains64 is the same test; both take coordinate
  // differences in 64 bits.
  int Contains(double x, double y) const;
  int Contains64(double x, double y) const { return Contains(x, y); }
  int ContainsInt(int64_t x, int64_t y) const {
    return Contains(static_cast<double>(x), static_cast<double>(y));
  }

  // All zero for no vertices; centre +- radius for a circle; otherwise the
  // smallest and largest vertex coordinates (clamped to 32 bits).
  DPolygonBound GetBound() const;

  int32_t point_count() const { return static_cast<int32_t>(points_.size()); }
  bool wide_points() const { return wide_; }
  const std::vector<DPolygonPoint>& points() const { return points_; }
  const DPolygonBox& box() const { return box_; }
  const std::vector<DPolygonBox>& blocks() const { return blocks_; }
  int32_t points_per_block() const { return points_per_block_; }

 private:
  bool IsCircle() const;
  int ContainsTwoPoint(double x, double y) const;
  // The ray-crossing loop of three or more vertices.
  int ContainsRing(double x, double y) const;

  std::vector<DPolygonBox> blocks_;
  int32_t points_per_block_ = 0;
  std::vector<DPolygonPoint> points_;
  bool wide_ = false;  // vertices came in as 64-bit values
  DPolygonBox box_;
};
