#pragma once
// Small pure geometry on navigation positions: three floats (x, y, z) with y
// up; the functions named 2D work in the horizontal x-z plane and ignore y.
// Polygons are arrays of count positions (3 floats each) in the mesh's
// winding. Nothing here allocates or fails.
// The point of triangle abc nearest to point (3D).
void closestPointOnTriangle(float out[3], const float point[3], const float a[3], const float b[3], const float c[3]);

// Clips segment p0-p1 against a convex polygon: the entering and leaving
// parameters and the edges (index of their first vertex, -1 for none) that
// set them. False when the segment misses the polygon; the outputs hold the
// values reached also then.
bool intersectSegmentPolygon2D(const float p0[3], const float p1[3], const float* polygon, int count, float& tmin,
                               float& tmax, int& edgeMin, int& edgeMax);

// Squared xz distance from point to segment p-q, and the parameter of the
// segment's nearest point (0 for a segment of no length).
float distancePointSegment2D(const float point[3], const float p[3], const float q[3], float& t);
// The same in 3D.
float distancePointSegment3D(const float point[3], const float p[3], const float q[3], float& t);

// The height of triangle abc above (or below) point, when point lies over
// it (its xz weights, with 1e-4 of slack at the edges).
bool heightOnTriangle(const float point[3], const float a[3], const float b[3], const float c[3], float& height);

// Whether point lies inside a convex polygon (on an edge counts; an empty
// polygon holds every point).
bool pointInConvexPolygon2D(const float point[3], const float* polygon, int count);

// Whether point lies inside the polygon (crossing number), and per edge j
// (from vertex j to the next) the squared distance to it and the parameter
// of its nearest point.
bool distanceToPolygonEdges2D(const float point[3], const float* polygon, int count, float* outDistances,
                              float* outParams);

// Whether two convex polygons overlap (polygons that only touch within 1e-4
// do not).
bool overlapPolygons2D(const float* polygonA, int countA, const float* polygonB, int countB);

// The extent of a polygon along an xz axis (axis x and z).
void projectPolygonOnAxis(const float axis[3], const float* polygon, int count, float& outMin, float& outMax);

// Corner k (0..7) of an oriented box: center plus or minus each half extent
// along its axis, bit 0 of k choosing the sign on axisX, bit 1 on axisY,
// bit 2 on axisZ.
void orientedBoxCorners(float out[8][3], const float center[3], const float halfExtents[3], const float axisX[3],
                        const float axisY[3], const float axisZ[3]);
