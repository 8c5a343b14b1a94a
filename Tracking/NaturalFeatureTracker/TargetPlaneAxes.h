#pragma once
// A target's features and edgels lie in its plane z = 0: the surface axes are
// the pixel-to-target scales along x and y and the normal faces the camera.
// Shared by the keypoint and edgel conversions, whose records both carry
// `axisU`, `axisV` and `normal`.
namespace VRIX::NaturalFeatures
{
template <class Record>
inline void SetTargetPlaneAxes(Record& record, float a, float b)
{
    record.axisU[0] = a;
    record.axisU[1] = 0.0f;
    record.axisU[2] = 0.0f;
    record.axisV[0] = 0.0f;
    record.axisV[1] = b;
    record.axisV[2] = 0.0f;
    record.normal[0] = 0.0f;
    record.normal[1] = 0.0f;
    record.normal[2] = 1.0f;
}
} // namespace VRIX::NaturalFeatures
