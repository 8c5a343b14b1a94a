#pragma once
// The rotation of a rotation vector (axis times angle) by Rodrigues'
// formula, with the series forms below an angle of 0.01; the identity for
// the zero vector.
namespace VRIX
{
void RotationFromAxisAngle(const float vector[3], float rotation[9]);
}
