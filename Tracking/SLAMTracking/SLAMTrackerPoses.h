#pragma once
// The SLAM tracker's pose conventions: the flag bits of the AttributePose
// results the SLAM nodes publish and test, and the conversions of poses on
// their way out of and into the tracking core (the rotation's rows made
// orthonormal, the translation taken to or from the map's units).
#include <cstdint>

namespace VRIX
{
constexpr uint32_t kPoseFlagTracked = 0x1;
constexpr uint32_t kPoseFlagSecond = 0x2;
constexpr uint32_t kPoseFlagSmoothed = 0x4;
constexpr uint32_t kPoseFlagPredicted = 0x8;
constexpr uint32_t kPoseFlagTrackingStates = 0x20;  // states 2-4
constexpr uint32_t kPoseFlagRelocalised = 0x80;     // state 6, relocaliser results
constexpr uint32_t kPoseFlagExtended = 0x100;
constexpr uint32_t kPoseFlagApproximated = 0x800;  // state 5

// Gram-Schmidt over the rows in order (the first normalised, the second
// made orthogonal to it and normalised, the third to both). False, out
// unspecified, when a value is not finite or a row is shorter than 1e-6
// before its normalisation.
bool OrthonormalisedRows(const float in[9], float out[9]);
// The rows made orthonormal and the translation multiplied by the scale;
// false for a pose that cannot be (a row as above, or a translation that
// is not finite).
bool PoseForPublication(const float in[12], float scale, float out[12]);
// The same with the translation divided by the scale (a scale that is not
// finite and above 0 refuses the pose).
bool PoseForInput(const float in[12], float scale, float out[12]);
}
