#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Graph/KitType.h"

// What the frame-marker tracker asks of the "MarkerTracker" node across the
// layers: the node's handle of one marker target and the node's target-list
// interface. The node and its handle class live with the marker pipeline.
namespace VRIX::FrameMarkers
{
class MarkerHandle
{
public:
    // A single-marker target of a frame-id marker; any other target (or none).
    static constexpr int32_t kFrameMarker = 0;
    static constexpr int32_t kOtherTarget = 3;

    virtual ~MarkerHandle() = default;
    virtual int32_t getType() const = 0;
    virtual int32_t reserved() const { return 0; }
    // The target's name (the shared empty text without a target).
    virtual const KitString& getName() const = 0;
    // A single-marker target's marker takes the size; false for others.
    virtual bool setSize(const float size[2]) = 0;
    // A single-marker target's marker size; (0, 0) for others.
    virtual void getSize(float out[2]) const = 0;
    // A frame-id marker's id; false for every other target.
    virtual bool getMarkerId(int32_t& out) const = 0;

protected:
    MarkerHandle() = default;
    MarkerHandle(const MarkerHandle&) = delete;
    MarkerHandle& operator=(const MarkerHandle&) = delete;
};

// The node's target list. Called with the node's processing lock held (the
// tracker's marker lock before it), so no frame sees a half-changed list.
class IMarkerTracker : public Interface
{
    VRIX_TYPE(IMarkerTracker, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t getNumMarkers() = 0;
    // The handle of a single- or multi-marker target; null outside the list.
    virtual MarkerHandle* getMarker(int32_t index) = 0;
    // A frame-id marker's target; null for an id outside 0..511 or a name
    // already taken.
    virtual MarkerHandle* createFrameMarker(const char* name, int32_t markerId, const float size[2]) = 0;
    // False for a handle that is none of the node's targets' own.
    virtual bool destroyMarker(MarkerHandle* handle) = 0;

protected:
    using Interface::Interface;
};
}
