#pragma once
// How far a camera moved between two views, for the line mapper: half the
// sum of the centres' distance over a scene depth and the relative
// rotation's angle over pi. A translation of one depth without rotation, or
// a half turn without translation, scores 0.5.
namespace VRIX
{
// Poses are world to camera, [R | t] (rotation row by row, then t). The
// relative rotation is made orthonormal (Gram-Schmidt over its rows) before
// its angle is taken. The depth must be above 0 (the callers see to it).
float MotionScore(const float first[12], const float second[12], float depth);
}
