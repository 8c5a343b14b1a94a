/*
 * Compares barycentric weights with hand-worked values for triangles facing along each axis, then
 * checks that a triangle without area yields no usable weights.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Lighting/BarycentricCoordinates.h"

namespace
{
struct Row
{
    const char* what;
    Vector3f triangle[3];
    Vector3f point;
    float w0, w1, w2;
};

TEST(BarycentricCoordinates, WeightsReproduceThePointInEachProjection)
{
    const Vector3f xy[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    const Row rows[] = {
        {"corner 0", {xy[0], xy[1], xy[2]}, xy[0], 1, 0, 0},
        {"corner 1", {xy[0], xy[1], xy[2]}, xy[1], 0, 1, 0},
        {"corner 2", {xy[0], xy[1], xy[2]}, xy[2], 0, 0, 1},
        {"off the plane", {xy[0], xy[1], xy[2]}, Vector3f(0.25f, 0.25f, 5), 0.5f, 0.25f, 0.25f},
        // Normal along y: the (x, z) projection with the determinant negated.
        {"plane y = 0", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)}, Vector3f(0.25f, 3, 0.25f), 0.5f,
         0.25f, 0.25f},
        {"plane x = 2", {Vector3f(2, 0, 0), Vector3f(2, 1, 0), Vector3f(2, 0, 1)}, Vector3f(-4, 0.5f, 0.25f), 0.25f,
         0.5f, 0.25f},
    };
    for (const Row& row : rows)
    {
        // The x, y and z of the result are the weights of corners 0, 1 and 2. The coordinate along
        // the normal has no effect: for the plane x = 2 the point's x of -4 is ignored, and y 0.5
        // and z 0.25 give corners 1 and 2 their weights, leaving 0.25 for corner 0.
        const Vector4f w = ComputeBarycentricCoordinates(row.triangle, row.point);
        EXPECT_NEAR(w.x, row.w0, 1e-6f) << row.what;
        EXPECT_NEAR(w.y, row.w1, 1e-6f) << row.what;
        EXPECT_NEAR(w.z, row.w2, 1e-6f) << row.what;
        EXPECT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f) << row.what;
    }
}

TEST(BarycentricCoordinates, ADegenerateTriangleGivesNoFiniteWeights)
{
    const Vector3f line[3] = {Vector3f(0, 0, 0), Vector3f(1, 1, 1), Vector3f(2, 2, 2)};
    const Vector4f w = ComputeBarycentricCoordinates(line, Vector3f(0.5f, 0.2f, 0.1f));
    // The corners lie on one line. One non-finite weight is enough to pass, so callers must test
    // all three.
    EXPECT_FALSE(std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.z));
}
}
