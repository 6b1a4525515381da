// The constructive-solid-geometry kit (see KezCsg.h). Built as part of the scene-object module,
// which includes this file.
#include "KezCsg.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace kez::csg {

namespace {

// Combines two triangle meshes by union, difference or intersection using BSP trees. Each model
// becomes polygons with planes, and each polygon set becomes a tree; the trees clip each other,
// the survivors are merged into the first tree, and the result is cut back into triangles. The
// three operations share the same steps and differ in when a tree is inverted. The order of clips
// and inversions matters, because each clip sees the other tree as the earlier steps left it.
// Calculation is in double precision, with floats at the model boundary.
struct Vec {
  double x = 0, y = 0, z = 0;
};

inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec lerp(Vec a, Vec b, double t) { return a + (b - a) * t; }

inline Vec fromKit(csgjs_vector v) { return {v.x, v.y, v.z}; }
inline csgjs_vector toKit(Vec v) { return {(float)v.x, (float)v.y, (float)v.z}; }

struct Vertex {
  Vec pos, normal, uv;
};

// Normals are blended linearly and not rescaled, so they can come out shorter than unit length.
Vertex interpolate(const Vertex &a, const Vertex &b, double t) {
  return {lerp(a.pos, b.pos, t), lerp(a.normal, b.normal, t), lerp(a.uv, b.uv, t)};
}

// Holds the points p with dot(normal, p) == w; larger values are in front, smaller ones behind.
struct Plane {
  Vec normal;
  double w = 0;

  void flip() {
    normal = normal * -1;
    w = -w;
  }
};

/// The plane through three points; false when they do not span one.
bool planeThrough(Vec a, Vec b, Vec c, Plane *plane) {
  // The cross product's length is twice the triangle's area. Writing the test as a negated
  // comparison also rejects NaN. Points (0,0,0), (1,0,0), (0,1,0) give normal (0,0,1) and w = 0.
  Vec n = cross(b - a, c - a);
  double length = std::sqrt(dot(n, n));
  if (!(length > 1e-12) || !std::isfinite(length)) return false;
  plane->normal = n * (1 / length);
  plane->w = dot(plane->normal, a);
  return true;
}

struct Polygon {
  std::vector<Vertex> vertices;
  Plane plane;

  void flip() {
    // The winding is reversed along with the normals and plane so that all three keep agreeing on
    // which side is outside.
    std::vector<Vertex> reversed(vertices.rbegin(), vertices.rend());
    vertices = std::move(reversed);
    for (Vertex &v : vertices) v.normal = v.normal * -1;
    plane.flip();
  }
};

using Polygons = std::vector<Polygon>;

// The values are bit flags: Front | Back equals Spanning, so OR-ing the vertex types classifies
// the whole polygon.
enum { Coplanar = 0, Front = 1, Back = 2, Spanning = 3 };

/// Sorts the polygon into the four lists by the plane, splitting it when it spans the plane.
void splitPolygon(const Plane &plane, const Polygon &polygon, double epsilon, Polygons &coplanarFront,
                  Polygons &coplanarBack, Polygons &front, Polygons &back) {
  int polygonType = 0;
  std::vector<int> types(polygon.vertices.size());
  for (size_t i = 0; i < polygon.vertices.size(); ++i) {
    // Signed distance from the plane. With epsilon 0.01, a vertex at 0.005 counts as coplanar,
    // which avoids splitting off slivers.
    double t = dot(plane.normal, polygon.vertices[i].pos) - plane.w;
    int type = t < -epsilon ? Back : t > epsilon ? Front : Coplanar;
    polygonType |= type;
    types[i] = type;
  }
  switch (polygonType) {
    case Coplanar:
      (dot(plane.normal, polygon.plane.normal) > 0 ? coplanarFront : coplanarBack).push_back(polygon);
      break;
    case Front: front.push_back(polygon); break;
    case Back: back.push_back(polygon); break;
    default: {
      std::vector<Vertex> f, b;
      size_t n = polygon.vertices.size();
      for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        int ti = types[i], tj = types[j];
        const Vertex &vi = polygon.vertices[i], &vj = polygon.vertices[j];
        // A coplanar vertex passes both tests and joins both halves, so no new vertex is needed
        // there.
        if (ti != Back) f.push_back(vi);
        if (ti != Front) b.push_back(vi);
        // True only when one end is in front and the other behind. Distances of -1 and 3 give t =
        // 1 / 4 = 0.25, and the new vertex is shared by both halves.
        if ((ti | tj) == Spanning) {
          double denominator = dot(plane.normal, vj.pos - vi.pos);
          double t = denominator != 0 ? (plane.w - dot(plane.normal, vi.pos)) / denominator : 0;
          Vertex v = interpolate(vi, vj, t);
          f.push_back(v);
          b.push_back(v);
        }
      }
      // Fewer than three vertices enclose no area, so such a piece is dropped. Pieces inherit the
      // original plane, which avoids drift from recomputing it.
      if (f.size() >= 3) front.push_back(Polygon{std::move(f), polygon.plane});
      if (b.size() >= 3) back.push_back(Polygon{std::move(b), polygon.plane});
      break;
    }
  }
}

/// A BSP tree in an array; node 0 is the root. A node without a plane is an empty tree.
class Tree {
 public:
  Tree(const Polygons &polygons, double epsilon) : epsilon_(epsilon) {
    // The root must exist before build(), which starts at index 0.
    nodes_.emplace_back();
    build(polygons);
  }

  /// Adds polygons to the tree, splitting them by the existing planes.
  void build(const Polygons &polygons) {
    // An explicit work list replaces recursion, so a deep, unbalanced tree does not exhaust the
    // call stack.
    std::vector<std::pair<int, Polygons>> work;
    work.emplace_back(0, polygons);
    while (!work.empty()) {
      auto [index, list] = std::move(work.back());
      work.pop_back();
      if (list.empty()) continue;
      if (!nodes_[index].hasPlane) {
        nodes_[index].plane = list[0].plane;
        nodes_[index].hasPlane = true;
      }
      Plane plane = nodes_[index].plane;
      Polygons coplanar, front, back;
      // Both coplanar arguments are the same list, since a node stores its polygons whichever way
      // they face.
      for (const Polygon &p : list) splitPolygon(plane, p, epsilon_, coplanar, coplanar, front, back);
      for (Polygon &p : coplanar) nodes_[index].polygons.push_back(std::move(p));
      if (!front.empty()) work.emplace_back(child(index, true), std::move(front));
      if (!back.empty()) work.emplace_back(child(index, false), std::move(back));
    }
  }

  /// Turns solid into empty space and empty space into solid.
  void invert() {
    for (Node &node : nodes_) {
      for (Polygon &p : node.polygons) p.flip();
      node.plane.flip();
      std::swap(node.front, node.back);
    }
  }

  /// The parts of the polygons outside this tree's solid.
  Polygons clipPolygons(const Polygons &polygons) const {
    // Checking the root suffices: a child is created only for a non-empty list, so it receives a
    // plane when that list is processed.
    if (!nodes_[0].hasPlane) return polygons;
    Polygons result;
    std::vector<std::pair<int, Polygons>> work;
    work.emplace_back(0, polygons);
    while (!work.empty()) {
      auto [index, list] = std::move(work.back());
      work.pop_back();
      const Node &node = nodes_[index];
      Polygons front, back;
      // Coplanar polygons facing the same way as the plane go to the front and opposed ones to the
      // back, which decides who survives where two surfaces touch.
      for (const Polygon &p : list) splitPolygon(node.plane, p, epsilon_, front, back, front, back);
      if (node.front >= 0)
        work.emplace_back(node.front, std::move(front));
      else
        for (Polygon &p : front) result.push_back(std::move(p));
      // Polygons behind a leaf plane are inside the solid: dropped.
      if (node.back >= 0) work.emplace_back(node.back, std::move(back));
    }
    return result;
  }

  /// Removes this tree's polygons that lie inside the other tree's solid.
  void clipTo(const Tree &other) {
    for (Node &node : nodes_) node.polygons = other.clipPolygons(node.polygons);
  }

  Polygons allPolygons() const {
    Polygons result;
    for (const Node &node : nodes_) result.insert(result.end(), node.polygons.begin(), node.polygons.end());
    return result;
  }

 private:
  struct Node {
    Plane plane;
    bool hasPlane = false;
    int front = -1, back = -1;
    Polygons polygons;
  };

  int child(int index, bool front) {
    int existing = front ? nodes_[index].front : nodes_[index].back;
    if (existing >= 0) return existing;
    // Growing the vector can move the nodes, so they are addressed by index and looked up again
    // afterwards.
    nodes_.emplace_back();
    int created = (int)nodes_.size() - 1;
    (front ? nodes_[index].front : nodes_[index].back) = created;
    return created;
  }

  double epsilon_;
  std::vector<Node> nodes_;
};

Polygons polygonsOf(const csgjs_model &model) {
  Polygons polygons;
  size_t vertexCount = model.vertices.size();
  // An incomplete triple at the end is ignored; triangles with out-of-range indices or no usable
  // plane are skipped below.
  for (size_t i = 0; i + 3 <= model.indices.size(); i += 3) {
    int index[3] = {model.indices[i], model.indices[i + 1], model.indices[i + 2]};
    bool valid = true;
    for (int k : index) valid = valid && k >= 0 && (size_t)k < vertexCount;
    if (!valid) continue;
    Polygon p;
    for (int k : index) {
      const csgjs_vertex &v = model.vertices[(size_t)k];
      p.vertices.push_back(Vertex{fromKit(v.pos), fromKit(v.normal), fromKit(v.uv)});
    }
    if (!planeThrough(p.vertices[0].pos, p.vertices[1].pos, p.vertices[2].pos, &p.plane)) continue;
    polygons.push_back(std::move(p));
  }
  return polygons;
}

csgjs_model modelOf(const Polygons &polygons) {
  csgjs_model model;
  for (const Polygon &p : polygons) {
    int first = (int)model.vertices.size();
    for (const Vertex &v : p.vertices) model.vertices.push_back(csgjs_vertex{toKit(v.pos), toKit(v.normal), toKit(v.uv)});
    // Fans out from the first vertex, which relies on the polygons being convex, as split
    // triangles are. Five vertices give (0,1,2), (0,2,3), (0,3,4).
    for (size_t k = 2; k < p.vertices.size(); ++k) {
      model.indices.push_back(first);
      model.indices.push_back(first + (int)k - 1);
      model.indices.push_back(first + (int)k);
    }
  }
  return model;
}

}  // namespace

}  // namespace kez::csg

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  using namespace kez::csg;
  Tree ta(polygonsOf(a), epsilon), tb(polygonsOf(b), epsilon);
  ta.clipTo(tb);
  tb.clipTo(ta);
  // While inverted, b's faces that coincide with a's and face the same way become opposed and are
  // clipped away, so the shared surface is kept once, from a.
  tb.invert();
  tb.clipTo(ta);
  tb.invert();
  ta.build(tb.allPolygons());
  return modelOf(ta.allPolygons());
}

csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  using namespace kez::csg;
  Tree ta(polygonsOf(a), epsilon), tb(polygonsOf(b), epsilon);
  // Uses a - b = not(not a or b): a is inverted, the union steps run, and the last inversion turns
  // the result back.
  ta.invert();
  ta.clipTo(tb);
  tb.clipTo(ta);
  tb.invert();
  tb.clipTo(ta);
  tb.invert();
  ta.build(tb.allPolygons());
  ta.invert();
  return modelOf(ta.allPolygons());
}

csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon) {
  using namespace kez::csg;
  Tree ta(polygonsOf(a), epsilon), tb(polygonsOf(b), epsilon);
  // Uses a and b = not(not a or not b). Here b stays inverted after its flip, and the final
  // inversion restores the orientation of both sets of faces at once.
  ta.invert();
  tb.clipTo(ta);
  tb.invert();
  ta.clipTo(tb);
  tb.clipTo(ta);
  ta.build(tb.allPolygons());
  ta.invert();
  return modelOf(ta.allPolygons());
}
