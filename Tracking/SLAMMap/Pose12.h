#pragma once
// A pose as the SLAM trackers pass it by value: the rotation row by row, then
// the translation (world to camera unless named otherwise).
namespace VRIX
{
struct Pose12
{
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
}
