#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/PatternImage.h"

// Markers (the printed squares the pipeline finds, with their per-frame
// detection data) and targets (what the application tracks: one marker, or
// several fixed to one body). Type tests go by name along the base chain.
namespace VRIX::FrameMarkers
{
class Target;

// What the node gives out for a marker target: the target it points at
// (the target points back through its handle). The node's processing lock
// keeps its calls out of a running frame.
class MarkerHandle
{
public:
    // A single-marker target of a frame-id marker; any other target (or none).
    static constexpr int32_t kFrameMarker = 0;
    static constexpr int32_t kOtherTarget = 3;

    explicit MarkerHandle(Target* target = nullptr) : m_Target(target) {}
    virtual ~MarkerHandle() = default;
    MarkerHandle(const MarkerHandle&) = delete;
    MarkerHandle& operator=(const MarkerHandle&) = delete;

    virtual int32_t getType() const;
    virtual int32_t reserved() const { return 0; }
    // The target's name (the shared empty text without a target).
    virtual const KitString& getName() const;
    // A single-marker target's marker takes the size; false for others.
    virtual bool setSize(const float size[2]);
    // A single-marker target's marker size; (0, 0) for others.
    virtual void getSize(float out[2]) const;
    // A frame-id marker's id; false for every other target.
    virtual bool getMarkerId(int32_t& out) const;

    Target* target() const { return m_Target; }

private:
    Target* m_Target;
};

enum MarkerFlags : int32_t
{
    kMarkerFloatValid = 1,    // corners and homography
    kMarkerFixedValid = 2,    // fixedCorners and fixedHomography
    kMarkerDetected = 4,      // identified in this frame
    kMarkerPoseComputed = 8,  // holds a starting pose
    kMarkerPoseStored = 16,   // the estimated pose is in pose
};

struct MarkerData
{
    MarkerData();
    float corners[4][2];
    int32_t fixedCorners[4][2];
    float modelCorners[4][3];
    int32_t fixedModelCorners[4][3];
    float homography[9];
    int32_t fixedHomography[9];
    float pose[12];
    int32_t fixedPose[12];
};

class Marker
{
public:
    Marker();
    virtual ~Marker();
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
    virtual const char* typeName() const { return "Marker"; }
    virtual bool isOfType(const char* name) const;

    void setSize(float width, float height);
    void setSquareSize(float side) { setSize(side, side); }

    float width = 0, height = 0;
    Target* target = nullptr;
    int32_t flags = 0;
    int32_t candidateArea = 0;
    int32_t orientation = 0;
    float confidence = 0;
    bool followed = true;
    MarkerData* data;  // owned
};

class MarkerRectangle : public Marker
{
public:
    const char* typeName() const override { return "MarkerRectangle"; }
    bool isOfType(const char* name) const override;
};

class MarkerFrameSimpleId final : public MarkerRectangle
{
public:
    // Null for an id outside 0..511.
    static MarkerFrameSimpleId* create(int32_t markerId, float size);
    const char* typeName() const override { return "MarkerFrameSimpleId"; }
    bool isOfType(const char* name) const override;
    int32_t markerId = 0;
};

class MarkerSimpleId final : public MarkerRectangle
{
public:
    static MarkerSimpleId* create(int32_t markerId, float size);
    const char* typeName() const override { return "MarkerSimpleId"; }
    bool isOfType(const char* name) const override;
    int32_t markerId = 0;
};

class MarkerTemplate final : public MarkerRectangle
{
public:
    const char* typeName() const override { return "MarkerTemplate"; }
    bool isOfType(const char* name) const override;
    KitString patternFile;
    PatternImage pattern;
};

// A template marker of the PGM file's pattern; null when it cannot be read.
MarkerTemplate* loadTemplateMarker(const char* path, float size);

class Target
{
public:
    explicit Target(const char* name);
    virtual ~Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    virtual const char* typeName() const { return "Target"; }
    virtual bool isOfType(const char* name) const;

    void setSmoothing(int32_t predictionMilliseconds, float positionSmoothing, float rotationSmoothing);
    void attachMarker(Marker* marker);
    void setPose(const float pose[12]);
    const float* getTranslation(bool filtered);
    const float* getRotation(bool filtered);
    // The rotation re-orthonormalised (Gram-Schmidt), then the translation.
    bool getPose(float out[12], bool filtered) const;

    KitString name;
    MarkerHandle* handle = nullptr;  // the node's; deleted by the target manager
    float translationCache[3] = {0, 0, 0};
    float rotationCache[4] = {0, 0, 0, 1};
    float pose[12] = {};
    bool translationDirty = true, rotationDirty = true;
    float filteredTranslation[3] = {};
    float filteredRotation[4] = {0, 0, 0, 1};
    float positionSmoothing = 0.3f;
    float rotationSmoothing = 0.3f;
    int32_t predictionMilliseconds = 200;
};

class TargetSingleMarker final : public Target
{
public:
    // The marker stays its creator's to delete (the target manager's).
    TargetSingleMarker(const char* name, Marker* marker);
    const char* typeName() const override { return "TargetSingleMarker"; }
    bool isOfType(const char* name) const override;
    Marker* marker;
};

struct MultiMarkerMember
{
    Marker* marker;  // owned
    float offset[3];
    float angle;
    float rotation[9];
    float corners[4][3];
};

class TargetMultiMarker final : public Target
{
public:
    explicit TargetMultiMarker(const char* name) : Target(name) {}
    ~TargetMultiMarker() override;
    const char* typeName() const override { return "TargetMultiMarker"; }
    bool isOfType(const char* name) const override;
    // Planar (right (1,0,0), up (0,1,0): turned by angle in the xy plane)
    // or placed by the two directions, which must be 87 to 93 degrees
    // apart. False when the member is skipped (its marker deleted then).
    bool addMember(Marker* marker, const float offset[3], const float right[3], const float up[3], float angle);
    KitVector<MultiMarkerMember> members;
};
}
