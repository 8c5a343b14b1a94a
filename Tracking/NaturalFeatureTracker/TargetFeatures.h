#pragma once
// A target's features: the keypoint file that ships with every image target
// (".kpts", "BXPLANT"), the feature record (a keypoint placed on the target
// surface), the conversion from keypoints to features, the feature set a
// target keeps (base list in the target's frame, working list through its
// part pose, planar bounds) and the part files of object targets
// ("BXNPLAN" feature and edgel files, plain or quantised by group).
//
// Counts and payload sizes come from archive members: every size is worked
// out in 64 bits and checked against the count and against the bytes the
// member really holds before any list is sized, and a failed read leaves
// the list empty, so no header word can force a large allocation.
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class KitInputFile;
struct CameraCalibration;
}

namespace VRIX::NaturalFeatures
{
// A keypoint of a keypoint file: level-0 texture pixels.
struct Keypoint16
{
    uint16_t x, y;
};
static_assert(sizeof(Keypoint16) == 4);

// The ".kpts" file of an image target: magic, version byte (written 1,
// ignored), payload size (4 x count), count, the keypoints, then the
// trailer (the magic, a zero byte, a zero 32-bit word; only the magic is
// compared).
struct KeypointFile
{
    static constexpr char kMagic[8] = "BXPLANT";
    static constexpr uint32_t kHeaderBytes = 16;
    static constexpr uint32_t kTrailerBytes = 12;
};

// A keypoint placed on the target surface: texture position (pixels), the
// point P (target units, origin at the image centre, y up), the surface
// vectors of one pixel step in u and in v, and the normal.
struct TargetFeature
{
    float u, v;
    float P[3];
    float axisU[3];
    float axisV[3];
    float normal[3];
};
static_assert(sizeof(TargetFeature) == 56);

// False for a short header, a wrong magic, a payload size other than
// 4 x count, fewer bytes than the header promises or a short or wrong
// trailer; the list is then empty.
bool readKeypointFile(KitInputFile* file, KitVector<Keypoint16>& keypoints);

// One feature per keypoint, in keypoint order, for an image of imageSize
// pixels showing a target of targetSize; with a calibration P comes from
// the undistorted position (u, v stay the keypoint's). False for a target
// of zero area or an output list whose capacity is below the keypoint count
// (the caller reserves it).
bool keypointsToFeatures(const float imageSize[2], const KitVector<Keypoint16>& keypoints, const float targetSize[2],
                         KitVector<TargetFeature>& features, const CameraCalibration* calibration);

// A feature's angle round the axis of a curved part, with its index; the
// orientation index of a cylinder side holds these sorted by angle.
struct FeatureOrientation
{
    float angle;
    int32_t index;
};

// The orientation index of a curved part: the (angle, index) pairs sorted
// by angle and 180 running counts (bin k: features in bins 0..k), bin =
// int(angle in [0, 6.283) x 180 / 6.283) clamped to 0..179.
void buildOrientationIndex(const KitVector<TargetFeature>& features, KitVector<FeatureOrientation>& orientations,
                           KitVector<int32_t>& histogram);

// The features of a target with its part pose (rotation rows, then the
// translation; identity and zero unless the target is part of a larger
// one) and their planar bounds (the four corners in both corner arrays,
// valid only when every P.z is the first one's and a number).
class FeatureSet
{
public:
    FeatureSet(const char* name, const float size[2]);

    void setTexture(const KitVector<ImageBuffer>& pyramid, const KitVector<float>& scales);
    // Both lists become copies; the bounds follow.
    void setFeatures(const KitVector<TargetFeature>& features);
    void setOrientationIndex(const KitVector<FeatureOrientation>& orientations, const KitVector<int32_t>& histogram);
    // Working features (and, when valid, corners) = pose x base.
    void applyPartPose(const float pose[12]);
    // False for x <= 0; true at once for 1.
    bool scaleBy(float x);
    // False when the stored size has zero area.
    bool rescale(const float newSize[2]);

    const KitString& name() const { return m_Name; }
    const float* size() const { return m_Size; }
    const float* partPose() const { return m_PartPose; }
    const KitVector<TargetFeature>& baseFeatures() const { return m_Base; }
    const KitVector<TargetFeature>& features() const { return m_Working; }
    bool boundsValid() const { return m_BoundsValid; }
    // Corner i (x, y, z) of the bounds (the working corners).
    const float* corner(int i) const { return m_Corners[i]; }
    const float* baseCorner(int i) const { return m_BaseCorners[i]; }
    const KitVector<ImageBuffer>& pyramid() const { return m_Pyramid; }
    const KitVector<float>& levelScales() const { return m_Scales; }
    const KitVector<FeatureOrientation>& orientations() const { return m_Orientations; }
    const KitVector<int32_t>& orientationHistogram() const { return m_Histogram; }

private:
    // The planar bounds of the working features into both corner arrays.
    void updateBounds();
    // Working = base when the part pose is the identity, else through it.
    void rederiveWorking();

    KitString m_Name;
    float m_Size[2];
    float m_PartPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KitVector<TargetFeature> m_Base;
    KitVector<TargetFeature> m_Working;
    bool m_BoundsValid = false;
    float m_Corners[4][3] = {};
    float m_BaseCorners[4][3] = {};
    KitVector<ImageBuffer> m_Pyramid;
    KitVector<float> m_Scales;
    KitVector<FeatureOrientation> m_Orientations;
    KitVector<int32_t> m_Histogram;
};

// True when the 12 floats are exactly the identity rotation and zero
// translation.
bool IsIdentityPose(const float pose[12]);

// The frame of an edgel part file: the plane normal and offset, three
// further values (kept with the frame, never carried through part poses)
// and four corner points.
struct EdgelFileFrame
{
    float normal[3];
    float offset;
    float further[3];
    float corners[4][3];
};
static_assert(sizeof(EdgelFileFrame) == 76);

// The part files of object targets: magic, version (1 plain, 2 quantised),
// payload size, count, (edgel files: the frame), the payload, and a
// 12-byte trailer starting with the magic.
struct TargetPartFile
{
    static constexpr char kMagic[8] = "BXNPLAN";
    static constexpr uint32_t kHeaderBytes = 16;
    static constexpr uint32_t kTrailerBytes = 12;
    // Version 2: four offsets and four scales before the records; value k
    // of a record decodes as offset[g] + scale[g] x q / 65535 for its group.
    static constexpr uint32_t kQuantisationBytes = 32;
};

// ".kpts" of an object-target part; false (the list empty) for a bad
// magic, version, payload size, a short read or a wrong trailer.
bool readTargetFeatureFile(KitInputFile* file, KitVector<TargetFeature>& features);

namespace detail
{
// The reader behind both part files: records of `words` floats into
// storage that `size` sizes to n records (and back to 0 on failure), with
// the group of every value for version 2 and the frame when asked.
using SizeRecords = float* (*)(void* list, uint64_t count);
bool ReadPartFile(KitInputFile* file, void* list, SizeRecords size, uint32_t words, const uint8_t* groups,
                  EdgelFileFrame* frame, bool withFrame);
}
}
