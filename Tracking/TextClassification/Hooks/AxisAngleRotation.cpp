/*
 * Writes out R = I + a K + b K^2 entry by entry into a row-major matrix, K being the cross-product
 * matrix of the vector.
 */
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

#include <cmath>

namespace VRIX
{
void RotationFromAxisAngle(const float vector[3], float rotation[9])
{
    const float x = vector[0], y = vector[1], z = vector[2];
    const float t = x * x + y * y + z * z;
    float a, b;  // sin(angle) / angle and (1 - cos(angle)) / angle^2
    // t is the squared angle. At zero both quotients would be 0 / 0, while the series gives a = 1
    // and b = 0.5.
    if (t < 1e-4f)
    {
        a = 1.0f - t / 6.0f;
        b = 0.5f - t / 24.0f;
    }
    else
    {
        const float angle = std::sqrt(t);
        a = std::sin(angle) / angle;
        b = (1.0f - std::cos(angle)) / t;
    }
    rotation[0] = 1.0f - b * (y * y + z * z);
    rotation[4] = 1.0f - b * (x * x + z * z);
    rotation[8] = 1.0f - b * (x * x + y * y);
    rotation[1] = b * x * y - a * z;
    rotation[3] = b * x * y + a * z;
    rotation[2] = b * x * z + a * y;
    rotation[6] = b * x * z - a * y;
    rotation[5] = b * y * z - a * x;
    rotation[7] = b * y * z + a * x;
}
}
