#pragma once
#include <cstdint>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TypeRegistry.h"

// The public trackable interfaces. Each kind exists as a live object (owned
// by its dataset or tracker), a snapshot (the copy a State keeps for one
// frame) and a result (pose and status of one found trackable). Type ids come
// from the public type registry.
namespace VRIX
{
class Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(Trackable)

public:
    virtual uint16_t getType() const = 0;
    virtual bool isOfType(uint16_t type) const = 0;
    // Unique while the tracker manager lives.
    virtual int32_t getId() const = 0;
    // Never null; empty when unknown.
    virtual const char* getName() const = 0;
    virtual bool setUserData(void* data) = 0;
    virtual void* getUserData() const = 0;
    virtual bool startExtendedTracking() = 0;
    virtual bool stopExtendedTracking() = 0;
    virtual bool isExtendedTrackingStarted() const = 0;
    virtual ~Trackable() = default;
};

class ObjectTarget : public Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(ObjectTarget)

public:
    // Empty when the target has none.
    virtual const char* getUniqueTargetId() const = 0;
    virtual Vec3F getSize() const = 0;
    virtual bool setSize(const Vec3F& size) = 0;
};

class VirtualButton
{
public:
    enum Sensitivity
    {
        HIGH = 0,
        MEDIUM = 1,
        LOW = 2
    };
    virtual bool setArea(const Area& area) = 0;
    virtual const Area* getArea() const = 0;
    virtual bool setSensitivity(int32_t sensitivity) = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual const char* getName() const = 0;
    virtual int32_t getId() const = 0;
    virtual ~VirtualButton() = default;
};

class ImageTarget : public ObjectTarget
{
    VRIX_PUBLIC_CLASS_TYPE(ImageTarget)

public:
    virtual int32_t getNumVirtualButtons() const = 0;
    // Null outside 0..count-1.
    virtual VirtualButton* getVirtualButton(int32_t index) = 0;
    virtual const VirtualButton* getVirtualButton(int32_t index) const = 0;
    // The first button of the name; null for a null name or no match.
    virtual VirtualButton* getVirtualButton(const char* name) = 0;
    virtual const VirtualButton* getVirtualButton(const char* name) const = 0;
    virtual VirtualButton* createVirtualButton(const char* name, const Area& area) = 0;
    virtual bool destroyVirtualButton(VirtualButton* button) = 0;
    // Empty when none.
    virtual const char* getMetaData() const = 0;
};

class MultiTarget : public ObjectTarget
{
    VRIX_PUBLIC_CLASS_TYPE(MultiTarget)

public:
    virtual int32_t getNumParts() const = 0;
    virtual Trackable* getPart(int32_t index) = 0;
    virtual const Trackable* getPart(int32_t index) const = 0;
    virtual Trackable* getPart(const char* name) = 0;
    virtual const Trackable* getPart(const char* name) const = 0;
    virtual int32_t addPart(Trackable* part) = 0;
    virtual bool removePart(int32_t index) = 0;
    virtual bool setPartOffset(int32_t index, const Matrix34F& offset) = 0;
    virtual bool getPartOffset(int32_t index, Matrix34F& offset) const = 0;
};

class CylinderTarget : public ObjectTarget
{
    VRIX_PUBLIC_CLASS_TYPE(CylinderTarget)

public:
    virtual float getSideLength() const = 0;
    virtual bool setSideLength(float sideLength) = 0;
    virtual float getTopDiameter() const = 0;
    virtual bool setTopDiameter(float diameter) = 0;
    virtual float getBottomDiameter() const = 0;
    virtual bool setBottomDiameter(float diameter) = 0;
};

class Marker : public Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(Marker)

public:
    virtual Vec2F getSize() const = 0;
    virtual bool setSize(const Vec2F& size) = 0;
    virtual int32_t getMarkerId() const = 0;
    virtual int32_t getMarkerType() const = 0;
};

class Image;
class Mesh;
class Obb3D;
class Box3D;

// A word the text tracker read: UTF-16 text, size, letter mask and boxes.
class Word : public Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(Word)

public:
    virtual const char16_t* getStringU() const = 0;
    virtual int32_t getLength() const = 0;
    virtual int32_t getNumCodeUnits() const = 0;
    virtual Vec2F getSize() const = 0;
    // Null without a mask.
    virtual const Image* getMask() const = 0;
    // Null outside 0..number of letters - 1.
    virtual const Rectangle* getLetterBoundingBox(int32_t index) const = 0;
};

// Surfaces and props: a mesh with its revision, a pose relative to the
// parent, and children.
class SmartTerrainTrackable : public Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(SmartTerrainTrackable)

public:
    // Null without a mesh.
    virtual const Mesh* getMesh() const = 0;
    // -1 until set.
    virtual int32_t getRevision() const = 0;
    virtual const Matrix34F& getLocalPose() const = 0;
    virtual const SmartTerrainTrackable* getParent() const = 0;
    virtual int32_t getNumChildren() const = 0;
    virtual const SmartTerrainTrackable* getChild(int32_t index) const = 0;
};

class Surface : public SmartTerrainTrackable
{
    VRIX_PUBLIC_CLASS_TYPE(Surface)

public:
    virtual const Mesh* getNavMesh() const = 0;
    virtual const Rectangle& getBoundingBox() const = 0;
    virtual int32_t getNumMeshBoundaries() const = 0;
    virtual const Vec2F* getMeshBoundaries() const = 0;
};

class Prop : public SmartTerrainTrackable
{
    VRIX_PUBLIC_CLASS_TYPE(Prop)

public:
    virtual const Obb3D& getBoundingBox() const = 0;
    virtual const Vec2F& getLocalPosition() const = 0;
};

// An object scan so far: the camera poses and the points found in its box.
class ObjectTargetRaw : public Trackable
{
    VRIX_PUBLIC_CLASS_TYPE(ObjectTargetRaw)

public:
    struct Point
    {
        Vec3F position;
        Vec3F second;
    };
    virtual bool setName(const char* name) = 0;
    virtual int32_t getNumPoses() const = 0;
    // A zero pose outside 0..number of poses - 1.
    virtual const Matrix34F& getPose(int32_t index) const = 0;
    virtual int32_t getNumPoints() const = 0;
    // A zero point outside 0..number of points - 1.
    virtual const Point& getPoint(int32_t index) const = 0;
    virtual const Box3D& getBox() const = 0;
};

// ---- results ------------------------------------------------------------------------

// Every result begins with its record: the pose the tracker reported, the
// status (3 tracked, 4 extended tracked; 0 after a clear) and the snapshot it
// belongs to (null after a clear).
class TrackableResult
{
    VRIX_PUBLIC_CLASS_TYPE(TrackableResult)

public:
    enum Status
    {
        UNKNOWN = 0,
        UNDEFINED = 1,
        DETECTED = 2,
        TRACKED = 3,
        EXTENDED_TRACKED = 4
    };
    virtual uint16_t getType() const = 0;
    virtual bool isOfType(uint16_t type) const = 0;
    virtual int32_t getStatus() const { return m_Status; }
    // The snapshot this result belongs to; a default one of the kind when
    // none is stored.
    virtual const Trackable& getTrackable() const = 0;
    virtual const Matrix34F& getPose() const { return m_Pose; }
    virtual ~TrackableResult() = default;

    // Status 0, no snapshot; owned sub-results go back to the pool.
    virtual void clear()
    {
        m_Status = 0;
        m_Trackable = nullptr;
    }
    // Before the pool lists it again.
    void reset() { clear(); }
    // A status the record does not give (2 for a pose a detector found).
    void setStatus(int32_t status) { m_Status = status; }

protected:
    void setRecord(const Trackable* snapshot, const Matrix34F& pose, int32_t status)
    {
        m_Trackable = snapshot;
        m_Status = status;
        m_Pose = pose;
    }

    Matrix34F m_Pose{};
    int32_t m_Status = 0;
    const Trackable* m_Trackable = nullptr;
};
}
