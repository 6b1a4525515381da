#pragma once
/**
 * A small constructive-solid-geometry kit: union, difference and intersection of closed triangle
 * models, by binary space partitioning trees of convex polygons.
 *
 * Each operand's triangles become polygons; a tree is built from each operand (every node holds
 * the polygons lying in its splitting plane, with the polygons in front of and behind that plane
 * in its two subtrees); each operation clips the polygons of one tree by the other (and by the
 * inverted other) and merges what is kept. `epsilon` is the distance below which a point counts
 * as lying on a plane. Inputs are not changed; the result is a new model of triangles, three
 * indices per triangle into its own vertices. Triangles whose indices fall outside the model's
 * vertices, and triangles of no area, are left out of the operands.
 *
 * The trees are kept in arrays and walked with work lists rather than recursion, so large or
 * badly balanced trees cannot exhaust the stack.
 */
#include <vector>

struct csgjs_vector {
  float x = 0, y = 0, z = 0;
};

struct csgjs_vertex {
  csgjs_vector pos;
  csgjs_vector normal;
  csgjs_vector uv;
};

struct csgjs_model {
  std::vector<csgjs_vertex> vertices;
  std::vector<int> indices;
};

/// The solid union of a and b.
csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float epsilon);
/// The solid intersection of a and b.
csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float epsilon);
/// a minus b.
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float epsilon);
