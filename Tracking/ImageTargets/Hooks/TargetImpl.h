#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class ImageTargetHandle;
class MultiTargetHandle;
class ObjectTargetHandle;
class ImageTargetButtonsHandle;
class VirtualButtonHandle;
class CloudTargetActivation;
struct CloudRecoResult;
}

// The image tracker's internal targets and virtual buttons as the public
// trackables use them. This is their least form: each keeps what it is told
// and gives it back, and answers the public side's requests by its settable
// answers (accepting by default); the image tracker grows them in place.
namespace VRIX::ImageTargets
{
class ImageTargetImpl;
class ImageTrackerDataSet;

// A trackable class's type: its own id, then the id of the kind it is
// ("ImageTarget" for "ImageTargetImpl"), then its base's test.
#define VRIX_TRACKABLE_TYPE(Class, Base)                                               \
public:                                                                                \
    static ::VRIX::TypeId typeId();                                                    \
    static ::VRIX::TypeId kindTypeId();                                                \
    ::VRIX::TypeId typeName() const override { return Class::typeId(); }               \
    bool matchesType(::VRIX::TypeId id) const override                                 \
    {                                                                                  \
        return id == Class::typeId() || id == Class::kindTypeId() || Base::matchesType(id); \
    }

// A virtual button's area ("Area"): no data of its own.
class Area : public BaseType
{
    VRIX_TYPE(Area, BaseType)
};

// The tracker's own rectangle (type "Rectangle", then "Area"): four floats
// in the public rectangle's order (left top x, left top y, right bottom x,
// right bottom y).
class Rectangle : public Area
{
    VRIX_TYPE(Rectangle, Area)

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

// A virtual button. Made over its record in the tracker side's data (the
// data set's form), area, sensitivity and enabling go to the record, and the
// record's answer is the button's; made alone (the least form), it keeps
// what it is told and answers as tests set it.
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
    // Over its record (not owned): the name is the record's.
    VirtualButtonImpl(int32_t id, const Rectangle& area, ::VRIX::VirtualButtonHandle* record, ImageTrackerDataSet* dataSet);
    virtual ~VirtualButtonImpl();
    VirtualButtonImpl(const VirtualButtonImpl&) = delete;
    VirtualButtonImpl& operator=(const VirtualButtonImpl&) = delete;

    // Stores a copy when accepted.
    virtual bool setArea(const Rectangle& area);
    // The area object (a Rectangle when the button has one), or null.
    virtual const BaseType* getArea() const { return m_Area; }
    // Takes 0..2 (0 high, 1 medium, 2 low).
    virtual bool setSensitivity(int32_t sensitivity);
    virtual bool setEnabled(bool enabled);
    virtual bool isEnabled() const;
    const KitString& name() const { return m_Name; }
    int32_t sensitivity() const;
    int32_t getId() const { return m_Id; }
    ::VRIX::VirtualButtonHandle* record() const { return m_Record; }

    Answers answers;

private:
    // An edit of the record, inside its tracker's edit bracket when the data
    // set belongs to one.
    template<class Edit>
    bool editRecord(Edit&& edit);

    int32_t m_Id = -1;
    KitString m_Name;
    Rectangle* m_Area = nullptr;
    ::VRIX::VirtualButtonHandle* m_Record = nullptr;
    ImageTrackerDataSet* m_DataSet = nullptr;
    bool m_Enabled = true;
    int32_t m_Sensitivity = 0;
};

// The identifiers of the tracker's trackables, unique in the process (1 on):
// result records name their trackable by it.
int32_t NextTrackableImplId();

class TrackableImpl;

// What a data set makes a run-time image target from (a user-defined
// target): its name and size, and, made from a camera image, that image in
// the one buffer all such sources share (the last one made or set wins) and
// an identifier text.
class TrackableSourceImpl
{
public:
    TrackableSourceImpl(const char* name, float width, float height)
        : m_Name(name != nullptr ? name : ""), m_Width(width), m_Height(height)
    {
    }
    // Runs set.
    TrackableSourceImpl(const ImageBuffer& image, const char* name, float width);
    virtual ~TrackableSourceImpl() = default;
    // Copies the image into the shared buffer (unless it is that buffer),
    // keeps name and width (the height follows the image's aspect) and
    // empties the identifier text.
    void set(const ImageBuffer& image, const char* name, float width);
    void setIdentifier(const char* text) { m_Identifier = text != nullptr ? text : ""; }
    const KitString& name() const { return m_Name; }
    float width() const { return m_Width; }
    float height() const { return m_Height; }
    const KitString& identifier() const { return m_Identifier; }
    // The shared image (every source's).
    static ImageBuffer& sharedImage();
    // A user-defined image target of the data set from the shared image:
    // (width, width x image height / image width), no mask, tracker
    // parameter 0, 4 levels, level parameter 40; the data set's last
    // trackable, or null.
    virtual TrackableImpl* createTrackable(ImageTrackerDataSet& dataSet) const;

private:
    KitString m_Name;
    float m_Width;
    float m_Height;
    KitString m_Identifier;
};

// What a cloud target reports back: when its data set is activated or
// deactivated, the target finder hears its unique target id and the search
// result's number.
class CloudTargetRecord : public KitRefCounted
{
public:
    CloudTargetRecord(const KitString& uniqueTargetId, CloudTargetActivation* finder, int32_t number)
        : m_UniqueTargetId(uniqueTargetId), m_Finder(finder), m_Number(number)
    {
    }
    virtual void onActivated();
    virtual void onDeactivated();
    const KitString& uniqueTargetId() const { return m_UniqueTargetId; }
    int32_t number() const { return m_Number; }

private:
    KitString m_UniqueTargetId;
    CloudTargetActivation* m_Finder;  // not owned
    int32_t m_Number;
};

// One cloud-recognition search result as the target finder offers it.
class CloudSearchResult : public KitRefCounted
{
public:
    virtual KitString targetName() const = 0;
    virtual KitString uniqueTargetId() const = 0;
    virtual KitString metaData() const = 0;
    virtual float targetWidth() const = 0;
    // Null when the result carries no image.
    virtual const ImageBuffer* image() const = 0;
    // Handed back to the recognition side with the target's activation.
    virtual int32_t number() const = 0;
};

// The target finder's search result over one record of the recognition
// client's last update: the texts, width, number and image are copies, so
// the result outlives the record (the next update replaces it).
class CloudRecoSearchResult final : public CloudSearchResult
{
public:
    explicit CloudRecoSearchResult(const CloudRecoResult& record);
    ~CloudRecoSearchResult() override;
    KitString targetName() const override { return m_Name; }
    KitString uniqueTargetId() const override { return m_UniqueTargetId; }
    KitString metaData() const override { return m_MetaData; }
    float targetWidth() const override { return m_Width; }
    const ImageBuffer* image() const override { return m_Image; }
    int32_t number() const override { return m_Number; }

private:
    KitString m_Name;
    KitString m_UniqueTargetId;
    KitString m_MetaData;
    float m_Width;
    int32_t m_Number;
    ImageBuffer* m_Image = nullptr;  // owned; null without one
};

// A search result (retained) made an image target of a data set: from its
// image, not user-defined, with a cloud record reporting its activation to
// the finder (not owned) and the result's meta data.
class CloudTrackableSource
{
public:
    CloudTrackableSource(CloudSearchResult* result, CloudTargetActivation* finder)
        : m_Result(result), m_Finder(finder)
    {
    }
    virtual ~CloudTrackableSource() = default;
    CloudTrackableSource(const CloudTrackableSource&) = delete;
    CloudTrackableSource& operator=(const CloudTrackableSource&) = delete;
    // The data set's new last trackable, or null (no result, no image, or
    // the data set refused).
    virtual TrackableImpl* createTrackable(ImageTrackerDataSet& dataSet) const;
    const CloudSearchResult* result() const { return m_Result.get(); }
    CloudTargetActivation* finder() const { return m_Finder; }
    // Gives an image target made from this source its cloud record and the
    // result's meta data.
    void attachRecord(ImageTargetImpl& target) const;

private:
    SmartPtr<CloudSearchResult> m_Result;
    CloudTargetActivation* m_Finder;
};

// The root of the tracker's trackables: an identifier (what result records
// name), a name, a unique target id, extended tracking and identifying data.
// The kind every trackable is ("Trackable").
class Trackable : public BaseType
{
    VRIX_TYPE(Trackable, BaseType)
};

class TrackableImpl : public Trackable
{
    VRIX_TYPE(TrackableImpl, Trackable)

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
    int32_t getId() const { return m_Id; }
    // The image-tracker data set that owns it (null for the least form).
    ImageTrackerDataSet* dataSet() const { return m_DataSet; }
    virtual bool isUserDefined() const { return false; }
    bool isExtendedTrackingStarted() const { return m_ExtendedTracking; }
    // The owning data set's slot (2-byte tag) followed by the name.
    TaggedByteArray getMapKey() const;
    const KitString& name() const { return m_Name; }
    const KitString& uniqueTargetId() const { return m_UniqueTargetId; }
    void setUniqueTargetId(const char* text) { m_UniqueTargetId = text; }
    // Over a data set: asked of the data set's tracker (false, flag kept,
    // without one); a failed stop leaves the flag set. Alone: as set.
    virtual bool startExtendedTracking();
    virtual bool stopExtendedTracking();
    bool extendedTracking() const { return m_ExtendedTracking; }
    const KitByteArray& identifyingData() const { return m_IdentifyingData; }
    void setIdentifyingData(const void* bytes, uint64_t length) { m_IdentifyingData.assign(bytes, length); }

    Answers answers;

protected:
    void setDataSet(ImageTrackerDataSet* dataSet) { m_DataSet = dataSet; }
    void setExtendedTrackingFlag(bool on) { m_ExtendedTracking = on; }

private:
    ImageTrackerDataSet* m_DataSet = nullptr;
    int32_t m_Id;
    KitString m_Name;
    KitString m_UniqueTargetId;
    KitByteArray m_IdentifyingData;
    bool m_ExtendedTracking = false;
};

// An image target. Made by its data set over the target's two sides (the
// tracker's and the detector's entries) and its button list in the tracker
// side's data, none owned, its size and buttons are theirs and change under
// the data set's change right; made alone (the least form), it keeps what
// it is told.
class ImageTargetImpl : public TrackableImpl
{
    VRIX_TRACKABLE_TYPE(ImageTargetImpl, TrackableImpl)

public:
    struct ButtonAnswers
    {
        bool create = true;
        bool destroy = true;
    };

    ImageTargetImpl(int32_t id, const char* name, float width, float height);
    // The name is the tracker side's.
    ImageTargetImpl(int32_t id, ImageTargetHandle* trackerData, ImageTargetHandle* detectorData,
                    ImageTargetButtonsHandle* buttonData, ImageTrackerDataSet* dataSet, bool userDefined);
    ~ImageTargetImpl() override;

    // Width and height (the tracker side's); the third component is 0.
    Vec3F getSize() const;
    // Over the sides: both sides take it under the change right, the
    // tracker side's old size put back when the detector side refuses.
    virtual bool setSize(const Vec2F& size);
    const KitString& metaData() const { return m_MetaData; }
    void setMetaData(const char* text) { m_MetaData = text; }
    bool isUserDefined() const override { return m_UserDefined; }
    // A target made from a cloud result reports its data set's activation.
    CloudTargetRecord* cloudRecord() const { return m_CloudRecord.get(); }
    void setCloudRecord(CloudTargetRecord* record) { m_CloudRecord = record; }
    // The data set's hooks: forwarded to the cloud record, when there is one.
    void onActivated();
    void onDeactivated();

    int32_t getNumVirtualButtons() const { return static_cast<int32_t>(m_Buttons.size()); }
    VirtualButtonImpl* getVirtualButton(int32_t index) const;
    VirtualButtonImpl* getVirtualButton(const char* name) const;
    // A new button owned by the target, or null when refused (over the
    // sides: no button list, the change right refused or the record not
    // made).
    virtual VirtualButtonImpl* createVirtualButton(const KitString& name, const Rectangle& area);
    // Deletes one of its own buttons; false for any other.
    virtual bool destroyVirtualButton(VirtualButtonImpl* button);
    // A button the loader built; no checks.
    void addVirtualButton(VirtualButtonImpl* button) { m_Buttons.pushBack(button); }
    ImageTargetHandle* trackerData() const { return m_TrackerData; }
    ImageTargetHandle* detectorData() const { return m_DetectorData; }

    ButtonAnswers buttonAnswers;

private:
    float m_Width;
    float m_Height;
    KitString m_MetaData;
    SmartPtr<CloudTargetRecord> m_CloudRecord;
    KitVector<VirtualButtonImpl*> m_Buttons;
    ImageTargetHandle* m_TrackerData = nullptr;
    ImageTargetHandle* m_DetectorData = nullptr;
    ImageTargetButtonsHandle* m_ButtonData = nullptr;
    bool m_OverSides = false;
    bool m_UserDefined = false;
};

// A multi target. Made by its data set over the tracker side's multi
// target (not owned), its parts are image targets of that data set (not
// owned), which leave the data set's listed trackables while they are parts,
// and its offsets are the tracker side's; made alone (the least form), it
// keeps its parts and offsets itself.
class MultiTargetImpl : public TrackableImpl
{
    VRIX_TRACKABLE_TYPE(MultiTargetImpl, TrackableImpl)

public:
    struct PartAnswers
    {
        bool add = true;
        bool remove = true;
        bool setOffset = true;
    };

    MultiTargetImpl(int32_t id, const char* name) : TrackableImpl(id, name) {}
    // The name is the tracker side's.
    MultiTargetImpl(int32_t id, MultiTargetHandle* trackerData, ImageTrackerDataSet* dataSet);

    int32_t getNumParts() const { return static_cast<int32_t>(m_Parts.size()); }
    ImageTargetImpl* getPart(int32_t index) const;
    ImageTargetImpl* getPart(const char* name) const;
    // The new part's index, or -1 when refused. Offsets start as identity.
    virtual int32_t addPart(ImageTargetImpl* part);
    // addPart's overload for any trackable: only image targets of the data
    // set that are listed (not parts elsewhere) are taken.
    int32_t addPart(TrackableImpl* trackable);
    virtual bool removePart(int32_t index);
    virtual bool setPartOffset(int32_t index, const Matrix34F& offset);
    virtual bool getPartOffset(int32_t index, Matrix34F& offset) const;
    // Over a data set: every part first (a refusal ends it, flag kept),
    // then the multi target itself; a stop asks every part, answers ignored.
    bool startExtendedTracking() override;
    bool stopExtendedTracking() override;
    // The loader's: appends without checks.
    void appendPart(ImageTargetImpl* part) { m_Parts.pushBack(part); }
    MultiTargetHandle* trackerData() const { return m_TrackerData; }

    PartAnswers partAnswers;

private:
    KitVector<ImageTargetImpl*> m_Parts;  // not owned
    KitVector<Matrix34F> m_Offsets;
    MultiTargetHandle* m_TrackerData = nullptr;
    bool m_OverSides = false;
};

// A cylinder or cone frustum: every dimension setter scales the whole
// cylinder uniformly from the data set's dimensions. Made over its two
// data-set sides (the tracker's and the detector's entries, not owned), it
// reads its measures from the tracker side's properties and gives every new
// scale to both sides, the detector's first; made from measures alone (no
// sides yet) it only keeps them.
class CylinderTargetImpl : public TrackableImpl
{
    VRIX_TRACKABLE_TYPE(CylinderTargetImpl, TrackableImpl)

public:
    CylinderTargetImpl(int32_t id, const char* name, float sideLength, float topDiameter, float bottomDiameter);
    // "sideLength", "topDiameter" and "bottomDiameter" of the tracker side's
    // properties (absent or unreadable: 0), then setSideLength of
    // "userSideLength" (its answer ignored). Either side missing: all 0.
    CylinderTargetImpl(int32_t id, ObjectTargetHandle* trackerData, ObjectTargetHandle* detectorData,
                       ImageTrackerDataSet* dataSet = nullptr);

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
    VRIX_TRACKABLE_TYPE(RigidBodyTargetImpl, TrackableImpl)

public:
    RigidBodyTargetImpl(int32_t id, const char* name, const Vec3F& size)
        : TrackableImpl(id, name), m_Size(size), m_BaseSize(size)
    {
    }
    // Name, identifier text and first extent copied from the object data
    // (not owned; may be null: empty texts, a zero size).
    RigidBodyTargetImpl(int32_t id, ObjectTargetHandle* targetData, ImageTrackerDataSet* dataSet = nullptr);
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
