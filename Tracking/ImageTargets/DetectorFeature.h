#pragma once
#include <cmath>
#include <cstdint>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The natural-feature detector's database features and the store the
// searchers read: descriptors of 36 signed bytes with their inverse norm,
// compared by the squared distance of the unit vectors.
namespace VRIX
{
class StoragePath;

constexpr int32_t kDescriptorBytes = 36;
constexpr uint32_t kNoWord = 0x0FFFFFFF;

struct DetectorFeature
{
    int8_t descriptor[kDescriptorBytes];
    float inverseNorm;
    float x, y, z;
    float nx, ny, nz;
    uint8_t normalValid;
    int16_t orientation;  // 1/1024 of a turn
    uint16_t viewIndex;
    int32_t wordIndex = -1;
    uint32_t targetId;  // PackedTargetId: data-set slot << 20 | target slot
    uint64_t index;     // in its target's list
};

// One entry of a database's target table.
struct FeatureRange
{
    uint32_t slot = 0;  // or PackedTargetId
    uint32_t first = 0;
    uint64_t count = 0;
    KitString name;
    int32_t kind = -1;
};

// What searchers see of a database: its target table and feature lists
// (one per target slot with the shared vocabulary tree, else all in list 0).
struct DetectorFeatureStore
{
    uint8_t readThroughMemory = 1;  // feature blocks are read into memory first
    KitVector<FeatureRange> targets;
    KitVector<KitVector<DetectorFeature>> lists;
};

// 1 / sqrt(sum of squares), 1 when the sum is 0.
inline float DescriptorInverseNorm(const int8_t* descriptor)
{
    const int32_t sum = orvex::ipp::dotProduct36(descriptor, descriptor);
    return sum == 0 ? 1.0f : 1.0f / std::sqrt(static_cast<float>(sum));
}
// 2 - 2 dot(a, b) invNorm(a) invNorm(b).
inline float DescriptorDistance(const int8_t* a, float invNormA, const int8_t* b, float invNormB)
{
    return 2.0f - 2.0f * static_cast<float>(orvex::ipp::dotProduct36(a, b)) * invNormA * invNormB;
}

// The feature file beside the path (its extension replaced by ".feat"):
// the target table and the features of the planar and the 3D blocks. False
// on any short read, wrong name, size or count; nothing is logged.
// With a source storage the file is opened there alone (a mounted archive
// whose bytes were checked), never through the storage manager.
class Storage;
bool readFeatureFile(const StoragePath& path, KitVector<FeatureRange>& targets, KitVector<DetectorFeature>& features,
                     bool throughMemory = true, Storage* source = nullptr);

// The widest vector decoder the reader may take for records read through
// memory (by default the widest the running CPU has; all give the same
// features), so that each can be held to the portable one.
enum class FeatureDecoder : uint8_t
{
    kPortable,
    kSse4,
    kAvx2
};
void setWidestFeatureDecoder(FeatureDecoder widest);
}
