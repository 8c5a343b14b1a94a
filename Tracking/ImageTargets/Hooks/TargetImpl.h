#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/KitType.h"

namespace VRIX
{
class ObjectTargetHandle;
}

// The image tracker's internal targets and virtual buttons as the public
// trackables use them. This is their least form: each keeps what it is told
// and gives it back, and answers the public side's requests by its settable
// answers (accepting by default); the image tracker grows them in place.
namespace VRIX::ImageTargets
{
// The tracker's own rectangle (type "Rectangle"): four floats in the public
// rectangle's order (left top x, left top y, right bottom x, right bottom y).
class Rectangle : public BaseType
{
    VRIX_TYPE(Rectangle, BaseType)

public:
    Rectangle() = default;
    Rectangle(float leftTopX, float leftTopY, float rightBottomX, float rightBottomY)
        : m_Values{leftTopX, leftTopY, rightBottomX, rightBottomY}
    {
    }
    float leftTopX() const { return m_Values[0]; }
    float leftTopY() const { return m_Values[1]; }
    float rightBottomX() const { return m_Values[2]; }
    float rightBottomY() const { return m_Values[3]; }

private:
    float m_Values[4] = {0, 0, 0, 0};
};

class VirtualButtonImpl
{
public:
    // Answers of the setters (true: accept).
    struct Answers
    {
        bool setArea = true;
        bool setSensitivity = true;
        bool setEnabled = true;
    };

    VirtualButtonImpl(const KitString& name, const Rectangle* area);
    virtual ~VirtualButtonImpl();
    VirtualButtonImpl(const VirtualButtonImpl&) = delete;
    VirtualButtonImpl& operator=(const VirtualButtonImpl&) = delete;

    // Stores a copy when accepted.
    virtual bool setArea(const Rectangle& area);
    // The area object (a Rectangle when the button has one), or null.
    virtual const BaseType* getArea() const { return m_Area; }
    // Takes 0..2; the last value passed is kept.
    virtual bool setSensitivity(int32_t sensitivity);
    virtual bool setEnabled(bool enabled);
    virtual bool isEnabled() const { return m_Enabled; }
    const KitString& name() const { return m_Name; }
    int32_t sensitivity() const { return m_Sensitivity; }

    Answers answers;

private:
    KitString m_Name;
    Rectangle* m_Area = nullptr;
    bool m_Enabled = true;
    int32_t m_Sensitivity = 0;
};

// The identifiers of the tracker's trackables, unique in the process (1 on):
// result records name their trackable by it.
int32_t NextTrackableImplId();

// What a dataset makes a run-time image target from (a user-defined target
// or a cloud search result): its name and size.
class TrackableSourceImpl
{
public:
    TrackableSourceImpl(const char* name, float width, float height)
        : m_Name(name != nullptr ? name : ""), m_Width(width), m_Height(height)
    {
    }
    const KitString& name() const { return m_Name; }
    float width() const { return m_Width; }
    float height() const { return m_Height; }

private:
    KitString m_Name;
    float m_Width;
    float m_Height;
};

// The root of the tracker's trackables: an identifier (what result records
// name), a name, a unique target id, extended tracking and identifying data.
class TrackableImpl : public BaseType
{
    VRIX_TYPE(TrackableImpl, BaseType)

public:
    struct Answers
    {
        bool startExtendedTracking = true;
        bool stopExtendedTracking = true;
        bool setSize = true;
    };

    TrackableImpl(int32_t id, const char* name) : m_Id(id), m_Name(name) {}
    ~TrackableImpl() override = default;
    int32_t id() const { return m_Id; }
    const KitString& name() const { return m_Name; }
    const KitString& uniqueTargetId() const { return m_UniqueTargetId; }
    void setUniqueTargetId(const char* text) { m_UniqueTargetId = text; }
    virtual bool startExtendedTracking();
    virtual bool stopExtendedTracking();
    bool extendedTracking() const { return m_ExtendedTracking; }
    const KitByteArray& identifyingData() const { return m_IdentifyingData; }
    void setIdentifyingData(const void* bytes, uint64_t length) { m_IdentifyingData.assign(bytes, length); }

    Answers answers;

private:
    int32_t m_Id;
    KitString m_Name;
    KitString m_UniqueTargetId;
    KitByteArray m_IdentifyingData;
    bool m_ExtendedTracking = false;
};

class ImageTargetImpl : public TrackableImpl
{
    VRIX_TYPE(ImageTargetImpl, TrackableImpl)

public:
    struct ButtonAnswers
    {
        bool create = true;
        bool destroy = true;
    };

    ImageTargetImpl(int32_t id, const char* name, float width, float height);
    ~ImageTargetImpl() override;

    // Width and height; the third component is 0.
    Vec3F getSize() const { return Vec3F{{m_Width, m_Height, 0}}; }
    virtual bool setSize(const Vec2F& size);
    const KitString& metaData() const { return m_MetaData; }
    void setMetaData(const char* text) { m_MetaData = text; }

    int32_t getNumVirtualButtons() const { return static_cast<int32_t>(m_Buttons.size()); }
    VirtualButtonImpl* getVirtualButton(int32_t index) const;
    // A new button owned by the target, or null when refused.
    virtual VirtualButtonImpl* createVirtualButton(const KitString& name, const Rectangle& area);
    // Deletes one of its own buttons; false for any other.
    virtual bool destroyVirtualButton(VirtualButtonImpl* button);

    ButtonAnswers buttonAnswers;

private:
    float m_Width;
    float m_Height;
    KitString m_MetaData;
    KitVector<VirtualButtonImpl*> m_Buttons;
};

class MultiTargetImpl : public TrackableImpl
{
    VRIX_TYPE(MultiTargetImpl, TrackableImpl)

public:
    struct PartAnswers
    {
        bool add = true;
        bool remove = true;
        bool setOffset = true;
    };

    MultiTargetImpl(int32_t id, const char* name) : TrackableImpl(id, name) {}

    int32_t getNumParts() const { return static_cast<int32_t>(m_Parts.size()); }
    ImageTargetImpl* getPart(int32_t index) const;
    // The new part's index, or -1 when refused. Offsets start as identity.
    virtual int32_t addPart(ImageTargetImpl* part);
    virtual bool removePart(int32_t index);
    virtual bool setPartOffset(int32_t index, const Matrix34F& offset);
    virtual bool getPartOffset(int32_t index, Matrix34F& offset) const;

    PartAnswers partAnswers;

private:
    KitVector<ImageTargetImpl*> m_Parts;  // not owned
    KitVector<Matrix34F> m_Offsets;
};

// A cylinder or cone frustum: every dimension setter scales the whole
// cylinder uniformly from the data set's dimensions. Made over its two
// data-set sides (the tracker's and the detector's entries, not owned), it
// reads its measures from the tracker side's properties and gives every new
// scale to both sides, the detector's first; made from measures alone (no
// sides yet) it only keeps them.
class CylinderTargetImpl : public TrackableImpl
{
    VRIX_TYPE(CylinderTargetImpl, TrackableImpl)

public:
    CylinderTargetImpl(int32_t id, const char* name, float sideLength, float topDiameter, float bottomDiameter);
    // "sideLength", "topDiameter" and "bottomDiameter" of the tracker side's
    // properties (absent or unreadable: 0), then setSideLength of
    // "userSideLength" (its answer ignored). Either side missing: all 0.
    CylinderTargetImpl(int32_t id, ObjectTargetHandle* trackerData, ObjectTargetHandle* detectorData);

    float getSideLength() const { return m_SideLength; }
    float getTopDiameter() const { return scaled(m_DataSetTop); }
    float getBottomDiameter() const { return scaled(m_DataSetBottom); }
    // False for x <= 0 or a zero data-set side length; over sides, false
    // when one is missing or refuses the scale (the detector side keeps a
    // scale it took when the tracker side then refuses).
    bool setSideLength(float x);
    // False for d < 0; for d = 0 true only when the data-set diameter is 0.
    bool setTopDiameter(float d) { return setDiameter(d, m_DataSetTop); }
    bool setBottomDiameter(float d) { return setDiameter(d, m_DataSetBottom); }
    ObjectTargetHandle* trackerData() const { return m_TrackerData; }
    ObjectTargetHandle* detectorData() const { return m_DetectorData; }

private:
    float scaled(float dataSetDiameter) const;
    bool setDiameter(float d, float dataSetDiameter);

    ObjectTargetHandle* m_TrackerData = nullptr;
    ObjectTargetHandle* m_DetectorData = nullptr;
    bool m_OverSides = false;
    float m_DataSetSide;
    float m_DataSetTop;
    float m_DataSetBottom;
    float m_SideLength;
};

// An object target. Its size may change only uniformly: every new size is
// compared with the size it had when made, and a uniform one hands the
// scale to its object data (when it has one).
class RigidBodyTargetImpl : public TrackableImpl
{
    VRIX_TYPE(RigidBodyTargetImpl, TrackableImpl)

public:
    RigidBodyTargetImpl(int32_t id, const char* name, const Vec3F& size)
        : TrackableImpl(id, name), m_Size(size), m_BaseSize(size)
    {
    }
    // Name, identifier text and first extent copied from the object data
    // (not owned; may be null: empty texts, a zero size).
    RigidBodyTargetImpl(int32_t id, ObjectTargetHandle* targetData);
    Vec3F getSize() const { return m_Size; }
    // False, logging "Unable to set size for RigidBodyTarget, scale factor
    // not uniform." at error level, when the three ratios to the size when
    // made differ by more than 1e-5 (or are not finite numbers); nothing
    // changes then.
    virtual bool setSize(const Vec3F& size);
    ObjectTargetHandle* targetData() const { return m_TargetData; }

private:
    Vec3F m_Size;
    Vec3F m_BaseSize;
    ObjectTargetHandle* m_TargetData = nullptr;
};
}
