#pragma once
// The tracker's targets: a planar TrackingTarget (texture pyramid, feature
// and edgel sets, tracking state, virtual buttons), the multi target that
// places image targets rigidly in one frame, and the object target whose
// parts (a cylinder's side and caps) come from keyframes with part files.
// Ownership: a target owns its tracking state and sets; a multi target owns
// its part records but not their targets (the target set's image targets);
// an object target owns its part targets.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

class TiXmlElement;

namespace VRIX
{
struct TrackingTargetSet;

// A pose a target is handed for its next frame, with its source's name.
struct PoseHypothesis
{
    float pose[12];
    KitString source;
};

// What every tracked target carries: its key (the data set's id and the
// name), its target set and the pose hypotheses of the coming frame, whose
// slots are reused from frame to frame.
class TrackedTargetBase
{
public:
    const TaggedByteArray& key() const { return m_Key; }
    void setKey(const TaggedByteArray& key) { m_Key = key; }
    TrackingTargetSet* targetSet() const { return m_Set; }
    void setTargetSet(TrackingTargetSet* set) { m_Set = set; }
    void addPrior(const float pose[12], const KitString& source);
    uint64_t priorCount() const { return m_PriorCount; }
    const PoseHypothesis& prior(uint64_t index) const { return m_Priors[index]; }
    void clearPriors() { m_PriorCount = 0; }
    // Counts a fresh start of tracking (a planar target also empties its
    // state's smoothing history).
    void resetTracking() { ++m_TrackingResets; }
    uint32_t trackingResets() const { return m_TrackingResets; }
    // The state's one-shot dense-search request: the level, -1 for none.
    void requestDenseSearch(int32_t level) { m_DenseSearchLevel = level; }
    int32_t denseSearchLevel() const { return m_DenseSearchLevel; }

private:
    int32_t m_DenseSearchLevel = -1;
    TaggedByteArray m_Key;
    TrackingTargetSet* m_Set = nullptr;
    KitVector<PoseHypothesis> m_Priors;
    uint64_t m_PriorCount = 0;
    uint32_t m_TrackingResets = 0;
};

// A member of the mounted archive as the readers see it.
class ArchiveMembers
{
public:
    virtual ~ArchiveMembers() = default;
    // A new file, or null.
    virtual KitInputFile* open(const KitString& name) = 0;
};
}

namespace VRIX::NaturalFeatures
{
// The geometry of a cylinder or cone side: bottom radius r0, top radius
// r1, height h and slope (r1 - r0) / h, valid when h > 0 and both radii
// are not negative; the placement (target to cone coordinates) with its
// inverse; a cached pose that starts random; the silhouette data an update
// derives (with the tracking core).
struct CylinderGeometry
{
    // placement: rotation rows then translation (null: the identity).
    CylinderGeometry(float topRadius, float bottomRadius, float height, const float* placement = nullptr);

    // Slope and valid flag from the three measures (slope 0 while h <= 0).
    void refresh();
    void setBottomRadius(float radius);
    void setTopRadius(float radius);
    void setHeight(float height);

    // The silhouette data under a pose (R rows, then t): false when not
    // valid or the camera is inside the surface (nothing changed then); a
    // pose equal value for value to the cached one recomputes nothing.
    bool update(const float pose[12]);
    // After an update: camera azimuth a and silhouette azimuths F, G; the
    // front plane (normal, offset: n . X + offset = 0 on it, target
    // coordinates); the centre point; the four outline points.
    bool angles(const float pose[12], float& a, float& F, float& G);
    bool frontPlane(const float pose[12], float plane[4]);
    bool centrePoint(const float pose[12], float out[3]);
    bool outlinePoints(const float pose[12], float out[12]);

    float r0, r1, h;
    float k = 0;
    float M[9], T[3];
    float Mi[9], Ti[3];
    float cachedPose[12];
    uint8_t valid = 0;
    float frontNormal[3] = {0, 0, 0};
    float frontOffset = 0;
    float azimuths[3] = {0, 0, 0};
    float outline[4][3] = {};
    KitVector<Point3> silhouetteEnds;
    float centre[3] = {0, 0, 0};
};

// Surface kinds of a target's edgel set.
enum SurfaceKind : int32_t
{
    kSurfaceCurvedSide = 0,
    kSurfaceTopCap = 1,
    kSurfaceBottomCap = 2,
    kSurfacePlanar = 3,
};

// What a target keeps beside its edgel set's edgels: the texture copy, the
// edgel-file frame (the working frame), the base plane and corners taken
// from it, the working plane, the surface kind and the cylinder geometry.
struct EdgelSurface
{
    KitVector<ImageBuffer> pyramid;
    KitVector<float> scales;
    EdgelFileFrame frame = {{0, 0, 1}, 0, {0, 0, 0}, {}};
    float baseNormal[3] = {0, 0, 1};
    float baseOffset = 0;
    float baseCorners[4][3] = {};
    float workingNormal[3] = {0, 0, 1};
    float workingOffset = 0;
    int32_t surfaceKind = kSurfacePlanar;
    CylinderGeometry cylinder{1.0f, 1.0f, 1.0f};
};

class TrackingMultiTarget;
struct TrackingCore;

// A planar target (also a part of a multi or object target).
class TrackingTarget : public TrackedTargetBase
{
public:
    TrackingTarget(const char* name, float width, float height);
    virtual ~TrackingTarget();
    TrackingTarget(const TrackingTarget&) = delete;
    TrackingTarget& operator=(const TrackingTarget&) = delete;

    // Four levels (1, 0.5, 0.25, 0.125), copied into both sets.
    void setTexture(const ImageBuffer& image);
    // Both feature lists, the orientation index when both lists are given
    // and non-empty, and the feature weight from the count.
    void setFeatures(const KitVector<TargetFeature>& features, const KitVector<FeatureOrientation>* orientations = nullptr,
                     const KitVector<int32_t>* histogram = nullptr);
    // The edgels, then the edgel index of the tracking state.
    bool setEdgels(const TargetEdgelList& edgels);
    // As setEdgels, keeping the frame as the working frame and its plane
    // and corners as the base ones. Always true.
    bool setEdgelsWithFrame(const TargetEdgelList& edgels, const EdgelFileFrame& frame);
    void setCylinderGeometry(int32_t kind, float bottomDiameter, float topDiameter, float sideLength);
    // Both sets scaled (the target's size field unchanged); false for x <= 0.
    bool scaleBy(float x);
    // False when the current size has zero area; else the new size and
    // both sets rescaled.
    bool setSize(const float newSize[2]);
    // Both sets carried through the part pose (with the edgel planes and
    // corners).
    void applyPartPose(const float pose[12]);

    // Starts tracking afresh when the target enters its set's tracked list:
    // the smoothing filter's history and the gain ring are emptied (a
    // stale history would pull the new pose toward where the target was
    // lost); the hypotheses and the success count are kept.
    void resetTracking();
    const KitString& name() const { return m_Name; }
    void setTargetName(const KitString& name) { m_Name = name; }
    const float* size() const { return m_Size; }
    const KitVector<ImageBuffer>& pyramid() const { return m_Pyramid; }
    const KitVector<float>& levelScales() const { return m_Scales; }
    FeatureSet& featureSet() { return m_Features; }
    const FeatureSet& featureSet() const { return m_Features; }
    EdgelSet& edgelSet() { return m_Edgels; }
    const EdgelSet& edgelSet() const { return m_Edgels; }
    EdgelSurface& edgelSurface() { return m_Surface; }
    const EdgelSurface& edgelSurface() const { return m_Surface; }
    TargetTrackingState& trackingState() { return *m_State; }
    float featureWeight() const { return m_FeatureWeight; }
    KitVector<TrackerVirtualButton*>& virtualButtons() { return m_Buttons; }
    TrackingMultiTarget* owningMultiTarget() const { return m_OwningMulti; }
    void setOwningMultiTarget(TrackingMultiTarget* multi) { m_OwningMulti = multi; }
    const KitString& information() const { return m_Information; }
    void setInformation(const KitString& text) { m_Information = text; }
    bool enabled() const { return m_Enabled.load(std::memory_order_relaxed); }
    void setEnabledFlag(bool enabled) { m_Enabled.store(enabled, std::memory_order_relaxed); }
    void setUnpaddedSize(int32_t width, int32_t height)
    {
        m_Unpadded[0] = width;
        m_Unpadded[1] = height;
    }
    int32_t unpaddedWidth() const { return m_Unpadded[0]; }
    int32_t unpaddedHeight() const { return m_Unpadded[1]; }
    bool registeredForRecovery() const { return m_RecoveryRegistered; }
    void setRegisteredForRecovery(bool on) { m_RecoveryRegistered = on; }
    BitMask& mask() { return m_Mask; }
    const BitMask& mask() const { return m_Mask; }
    // What the last tracking mask left: the frame-mask pixels inside the
    // target's outline and the frame mask's size.
    void setMaskRegion(int32_t pixels, int32_t width, int32_t height)
    {
        m_RegionPixels = pixels;
        m_RegionMaskSize[0] = width;
        m_RegionMaskSize[1] = height;
    }
    int32_t maskRegionPixels() const { return m_RegionPixels; }
    int32_t maskRegionWidth() const { return m_RegionMaskSize[0]; }
    int32_t maskRegionHeight() const { return m_RegionMaskSize[1]; }

    void* handles = nullptr;  // not owned
    uint8_t trackedThisFrame = 0;

private:
    KitString m_Name;
    TrackingMultiTarget* m_OwningMulti = nullptr;
    KitVector<TrackerVirtualButton*> m_Buttons;  // not owned (their handles own them)
    int32_t m_Unpadded[2] = {-1, -1};
    bool m_RecoveryRegistered = false;
    float m_Size[2];
    KitVector<ImageBuffer> m_Pyramid;
    KitVector<float> m_Scales;
    TargetTrackingState* m_State;  // owned
    KitString m_Information;
    EdgelSet m_Edgels;
    EdgelSurface m_Surface;
    FeatureSet m_Features;
    // Read by the application while the node's frames apply the windows.
    std::atomic<bool> m_Enabled{true};
    float m_FeatureWeight = 0.6f;
    BitMask m_Mask;
    int32_t m_RegionPixels = 0;
    int32_t m_RegionMaskSize[2] = {0, 0};
};

// The feature weight of a feature count: 1 below 50, 0.8 below 150, 0.6
// below 250, else 0 (tracked by features alone, without edgels).
float FeatureWeightFor(uint64_t count);

// The edgel set's part of scaling a target: P, Q and the axes of the base
// edgels times x, a curved side's cylinder too, the size, the bounds and
// the working edgels. False for x <= 0.
bool ScaleEdgelSet(EdgelSet& set, EdgelSurface& surface, float x);
// The edgel set carried through the pose, with the working plane and the
// corners (the frame's for a set of zero area, else the bounds').
void ApplyEdgelPartPose(EdgelSet& set, EdgelSurface& surface, const float pose[12]);

// ".edgels" of an object-target part (the frame into `frame` when given);
// false (the list empty) as for the feature file.
bool readTargetEdgelFile(KitInputFile* file, TargetEdgelList& edgels, EdgelFileFrame* frame);

// An image target's tracking data: the texture (sides non-zero multiples
// of 8, checked before any file is opened) into the pyramid, the size,
// the keypoint member read into features, and edgels extracted from the
// texture unless the features alone carry the target. The image size is
// the unpadded size when both sides are positive. False (the target partly
// filled) on any failure.
bool loadImageTargetData(TrackingTarget& target, const float targetSize[2], const float unpaddedSize[2],
                         const ImageBuffer& texture, ArchiveMembers& members, const KitString& keypointPath);

// A part of a multi target: its target (not owned) and the pose that maps
// part coordinates into multi-target coordinates, with the inverse.
struct MultiTargetPart
{
    TrackingTarget* target = nullptr;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float inverse[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

class TrackingMultiTarget : public TrackedTargetBase
{
public:
    TrackingMultiTarget();
    virtual ~TrackingMultiTarget();
    TrackingMultiTarget(const TrackingMultiTarget&) = delete;
    TrackingMultiTarget& operator=(const TrackingMultiTarget&) = delete;

    // A part with the identity pose (the target's sets keep their pose);
    // answers the previous part count.
    uint64_t addPart(TrackingTarget* target);
    bool removePart(uint64_t index);
    // The pose and its inverse stored, the part's target carried through it.
    bool setPartPose(uint64_t index, const float pose[12]);
    // The parts of a MultiTarget element over the set's image targets:
    // false for a Part without name, translation or rotation; a part naming
    // no image target is dropped.
    bool readParts(const TiXmlElement& element, TrackingTargetSet& set);

    uint64_t partCount() const { return m_Parts.size(); }
    const MultiTargetPart& part(uint64_t index) const { return *m_Parts[index]; }
    const KitString& multiName() const { return m_Name; }
    void setMultiName(const KitString& name) { m_Name = name; }
    TargetTrackingState& trackingState() { return m_State; }
    // When enabled: the visible parts chosen and the state tracked; status
    // 2 on success, else 0.
    bool track(TrackingCore& core, BitMask* mask);
    // The state's members: the parts whose outline in the camera is large
    // enough and not too thin, weighted by their area (all with weight 1
    // when a part has no size); the others' masks cleared.
    void selectVisibleParts(const CameraCalibration& camera);

    void* handle = nullptr;  // not owned
    int32_t status = 0;
    bool enabled = true;
    // Cleared when some part has no size.
    bool allPartsSized = true;

private:
    KitString m_Name;
    KitVector<MultiTargetPart*> m_Parts;  // owned
    TargetTrackingState m_State;
};

// A part of an object target: its target (owned), whether it has a pose
// (not a cylinder's curved side), the pose, the unit direction of the
// translation and the visibility the tracker writes.
struct ObjectTargetPart
{
    TrackingTarget* target = nullptr;
    bool hasPose = false;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    float visibility = 0;
};

class TrackingObjectTarget
{
public:
    TrackingObjectTarget();
    virtual ~TrackingObjectTarget();
    TrackingObjectTarget(const TrackingObjectTarget&) = delete;
    TrackingObjectTarget& operator=(const TrackingObjectTarget&) = delete;

    // Takes the part's target.
    bool addPart(const ObjectTargetPart& part);
    // Directions of the posed parts; the feature and edgel boxes over all
    // parts when the first part has features and edgels, else the feature
    // box zero (the edgel box kept).
    void updateBounds();
    // Parts scaled by scale / size scale (posed translations too); false
    // for scale <= 0 or at the first part that refuses. Bounds unchanged.
    bool setSize(float scale);

    uint64_t partCount() const { return m_Parts.size(); }
    ObjectTargetPart& part(uint64_t index) { return m_Parts[index]; }
    const ObjectTargetPart& part(uint64_t index) const { return m_Parts[index]; }
    TargetTrackingState& trackingState() { return m_State; }
    float sizeScale() const { return m_SizeScale; }
    virtual bool trackingEnabled() const { return true; }
    // When enabled: the visible parts chosen and the state tracked; status
    // 2 on success, else 0.
    bool track(TrackingCore& core, BitMask* mask);
    // The state's members: the part facing the camera best and the second
    // best when it faces it well enough; the others' masks cleared.
    void selectVisibleParts();

    float featureCentre[3] = {0, 0, 0}, featureSize[3] = {0, 0, 0};
    float edgelCentre[3] = {0, 0, 0}, edgelSize[3] = {0, 0, 0};
    int32_t status = 0;

private:
    KitVector<ObjectTargetPart> m_Parts;
    TargetTrackingState m_State;
    float m_SizeScale = 1.0f;
};

// A cylinder's parts from its "config.info" keyframes: texture, part
// feature file, orientation index of the curved side, optional part edgel
// file, cylinder geometry of every part and the part poses. Parts that
// fail are left out and make the answer false; the others are kept.
bool readObjectTargetParts(TrackingObjectTarget& object, ArchiveMembers& members, const KitVector<PartKeyframe>& keyframes,
                           float bottomDiameter, float topDiameter, float sideLength, TrackingTargetSet* set,
                           uint16_t dataSetId);
}
