#pragma once
#include <cstdint>

namespace VRIX
{
// The bundle adjusters' section of the SLAM configuration.
struct BundleAdjustmentSettings
{
    // The most reduced-system columns (free cameras times camera
    // parameters) a solve factors: the dense reduced matrix grows with
    // their square, 3,072 columns (512 cameras) being 37.7 MB. A larger
    // system is not stepped.
    int32_t maxReducedColumns = 3072;
};
}
