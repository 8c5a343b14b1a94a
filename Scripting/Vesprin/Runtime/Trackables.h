#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

// The public trackable interfaces application code sees (the kinds the kit
// numbers, TypeMapping.h) and the managed trackables behind them: every
// trackable has the name and the id the kit gave it; the managed layer keys
// trackables and their behaviours by that id.
namespace Vesprin
{
struct DataSetImpl;

struct Trackable
{
    static const mrt::ClassDef kClassDef;
};
struct ExtendedTrackable
{
    static const mrt::ClassDef kClassDef;
};
struct ObjectTarget
{
    static const mrt::ClassDef kClassDef;
};
struct ImageTarget
{
    static const mrt::ClassDef kClassDef;
};
struct MultiTarget
{
    static const mrt::ClassDef kClassDef;
};
struct CylinderTarget
{
    static const mrt::ClassDef kClassDef;
};
struct Marker
{
    static const mrt::ClassDef kClassDef;
};
struct Word
{
    static const mrt::ClassDef kClassDef;
};

struct TrackableImpl : mrt::Object
{
    mrt::String* mName;
    int32_t mID;
    static const mrt::ClassDef kClassDef;
    static mrt::String* get_Name(TrackableImpl* self) { return self->mName; }
    static int32_t get_ID(TrackableImpl* self) { return self->mID; }

protected:
    static void Construct(TrackableImpl* self, mrt::String* name, int32_t id);
    friend struct ObjectTargetImpl;
    friend struct CloudRecoImageTargetImpl;
};

// A frame marker: its trackable id (ID) is the kit's; MarkerID is the
// number printed in the frame.
struct MarkerImpl : TrackableImpl
{
    float mSize;
    int32_t mMarkerID;
    static const mrt::ClassDef kClassDef;
    static MarkerImpl* New(mrt::String* name, int32_t id, float size, int32_t markerID);
    static int32_t get_MarkerID(MarkerImpl* self) { return self->mMarkerID; }
    static float GetSize(MarkerImpl* self) { return self->mSize; }
    static void SetSize(MarkerImpl* self, float size);
    // A marker belongs to no data set: the kit is asked with a null one.
    static bool StartExtendedTracking(MarkerImpl* self);
    static bool StopExtendedTracking(MarkerImpl* self);
};

// A target of a data set: its size (asked from the kit when made), extended
// tracking; image, multi and cylinder targets are object targets too.
struct ObjectTargetImpl : TrackableImpl
{
    OrvexEngine::Vector3 mSize;
    DataSetImpl* mDataSet;
    static const mrt::ClassDef kClassDef;
    static ObjectTargetImpl* New(mrt::String* name, int32_t id, DataSetImpl* dataSet);
    static DataSetImpl* get_DataSet(ObjectTargetImpl* self) { return self->mDataSet; }
    static OrvexEngine::Vector3 GetSize(ObjectTargetImpl* self);
    static void SetSize(ObjectTargetImpl* self, OrvexEngine::Vector3 size);
    static bool StartExtendedTracking(ObjectTargetImpl* self);
    static bool StopExtendedTracking(ObjectTargetImpl* self);

protected:
    static void Construct(ObjectTargetImpl* self, mrt::String* name, int32_t id, DataSetImpl* dataSet);
};

// The kit cannot size multi targets: both size calls say so.
struct MultiTargetImpl : ObjectTargetImpl
{
    static const mrt::ClassDef kClassDef;
    static MultiTargetImpl* New(mrt::String* name, int32_t id, DataSetImpl* dataSet);
    static OrvexEngine::Vector3 GetSize(MultiTargetImpl* self);
    static void SetSize(MultiTargetImpl* self, OrvexEngine::Vector3 size);
};

// Side length and the two diameters scale together with the size: only the
// dimension set goes to the kit.
struct CylinderTargetImpl : ObjectTargetImpl
{
    float mSideLength;
    float mTopDiameter;
    float mBottomDiameter;
    static const mrt::ClassDef kClassDef;
    static CylinderTargetImpl* New(mrt::String* name, int32_t id, DataSetImpl* dataSet);
    static float GetSideLength(CylinderTargetImpl* self) { return self->mSideLength; }
    static float GetTopDiameter(CylinderTargetImpl* self) { return self->mTopDiameter; }
    static float GetBottomDiameter(CylinderTargetImpl* self) { return self->mBottomDiameter; }
    static bool SetSideLength(CylinderTargetImpl* self, float sideLength);
    static bool SetTopDiameter(CylinderTargetImpl* self, float topDiameter);
    static bool SetBottomDiameter(CylinderTargetImpl* self, float bottomDiameter);
    static void SetSize(CylinderTargetImpl* self, OrvexEngine::Vector3 size);
};

enum class ImageTargetType : int32_t
{
    PREDEFINED = 0,
    USER_DEFINED = 1,
    CLOUD_RECO = 2,
};
extern const mrt::ClassDef kImageTargetTypeClass;

// A target the cloud recognised: in no data set, without buttons, its size
// fixed.
struct CloudRecoImageTargetImpl : TrackableImpl
{
    OrvexEngine::Vector3 mSize;
    static const mrt::ClassDef kClassDef;
    static CloudRecoImageTargetImpl* New(mrt::String* name, int32_t id, OrvexEngine::Vector3 size);
    static ImageTargetType get_ImageTargetType(CloudRecoImageTargetImpl*) { return ImageTargetType::CLOUD_RECO; }
    static OrvexEngine::Vector3 GetSize(CloudRecoImageTargetImpl* self) { return self->mSize; }
    static void SetSize(CloudRecoImageTargetImpl* self, OrvexEngine::Vector3 size);
    // Each says buttons are not supported and answers null, false or an empty List.
    static mrt::Object* CreateVirtualButton(CloudRecoImageTargetImpl* self, mrt::String* name, RectangleData area);
    static mrt::Object* GetVirtualButtonByName(CloudRecoImageTargetImpl* self, mrt::String* name);
    static mrt::ListObject* GetVirtualButtons(CloudRecoImageTargetImpl* self);
    static bool DestroyVirtualButton(CloudRecoImageTargetImpl* self, mrt::Object* virtualButton);
    static bool StartExtendedTracking(CloudRecoImageTargetImpl* self);
    static bool StopExtendedTracking(CloudRecoImageTargetImpl* self);
};

struct VirtualButtonImpl;

// An image target and its virtual buttons (by the kit's button id).
struct ImageTargetImpl : ObjectTargetImpl
{
    ImageTargetType mImageTargetType;
    mrt::DictionaryObject* mVirtualButtons;  // boxed button id to VirtualButtonImpl
    static const mrt::ClassDef kClassDef;
    static ImageTargetImpl* New(mrt::String* name, int32_t id, ImageTargetType type, DataSetImpl* dataSet);
    static ImageTargetType get_ImageTargetType(ImageTargetImpl* self) { return self->mImageTargetType; }
    static VirtualButtonImpl* CreateVirtualButton(ImageTargetImpl* self, mrt::String* name, RectangleData area);
    static VirtualButtonImpl* GetVirtualButtonByName(ImageTargetImpl* self, mrt::String* name);
    // A List of the buttons, in the dictionary's order.
    static mrt::ListObject* GetVirtualButtons(ImageTargetImpl* self);
    // An active data set is deactivated around the kit's call and active
    // again afterwards, whatever the call answered.
    static bool DestroyVirtualButton(ImageTargetImpl* self, VirtualButtonImpl* virtualButton);
};

struct VirtualButtonImpl : mrt::Object
{
    enum class Sensitivity : int32_t
    {
        HIGH = 0,
        MEDIUM = 1,
        LOW = 2,
    };
    static constexpr Sensitivity DEFAULT_SENSITIVITY = Sensitivity::LOW;
    mrt::String* mName;
    int32_t mID;
    RectangleData mArea;  // as made: SetArea does not change it
    bool mIsEnabled;
    ImageTargetImpl* mParentImageTarget;
    DataSetImpl* mParentDataSet;
    static const mrt::ClassDef kClassDef;
    static VirtualButtonImpl* New(mrt::String* name, int32_t id, RectangleData area, ImageTargetImpl* imageTarget,
                                  DataSetImpl* dataSet);
    static mrt::String* get_Name(VirtualButtonImpl* self) { return self->mName; }
    static int32_t get_ID(VirtualButtonImpl* self) { return self->mID; }
    static bool get_Enabled(VirtualButtonImpl* self) { return self->mIsEnabled; }
    static RectangleData get_Area(VirtualButtonImpl* self) { return self->mArea; }
    static bool SetArea(VirtualButtonImpl* self, RectangleData area);
    static bool SetSensitivity(VirtualButtonImpl* self, Sensitivity sensitivity);
    static bool SetEnabled(VirtualButtonImpl* self, bool enabled);
};
}
