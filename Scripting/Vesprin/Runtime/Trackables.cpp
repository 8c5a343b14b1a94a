/*
 * Keeps managed objects for the things the kit tracks (markers, data set targets, cloud targets
 * and virtual buttons) and passes changes on them through to the kit. Each New allocates the
 * object, runs the inherited Construct and then fills in its own part. Data set targets read their
 * size, and where they have them their dimensions or buttons, from the kit at that point, so the
 * data set's handle has to be usable by then. Later calls address the kit by data set handle plus
 * name or id, while markers and cloud targets go by id with a null handle. Sizes, dimensions and
 * the button table are held here as copies, so the setters have to keep both sides in step.
 */
#include "Scripting/Vesprin/Runtime/Trackables.h"

#include <cstring>
#include <functional>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// An interface has no parent and no instance size; classes refer to it by address in their
// interface lists.
constexpr mrt::ClassDef TrackableInterface(const char* name)
{
    return RefClass(name, {.parent = nullptr, .flags = kInterface});
}
// Interface lists end with a null entry in place of a count, so a new interface goes in before the
// nullptr.
const mrt::ClassDef* const kTrackableInterfaces[] = {&Trackable::kClassDef, nullptr};
const mrt::ClassDef* const kMarkerInterfaces[] = {&Marker::kClassDef, &Trackable::kClassDef, nullptr};
// Written out by hand because the managed field names differ from the C++ member names. The
// offsets come from offsetof, so they follow the struct when its layout changes.
const mrt::FieldDef kTrackableFields[] = {
    mrt::FieldDef{"<Name>k__BackingField", mrt::TypeRef{&mrt::kStringClass, 0},
                  static_cast<int32_t>(offsetof(TrackableImpl, mName)), kPrivate, nullptr},
    mrt::FieldDef{"<ID>k__BackingField", mrt::TypeRef{&mrt::kInt32Class, 0},
                  static_cast<int32_t>(offsetof(TrackableImpl, mID)), kPrivate, nullptr}};
const mrt::FieldDef kMarkerFields[] = {MRT_FIELD_FLAGS(MarkerImpl, mSize, kPrivate),
                                       MRT_FIELD_FLAGS(MarkerImpl, mMarkerID, kPrivate)};
}

const mrt::ClassDef Trackable::kClassDef = TrackableInterface("Trackable");
const mrt::ClassDef ExtendedTrackable::kClassDef = TrackableInterface("ExtendedTrackable");
const mrt::ClassDef ObjectTarget::kClassDef = TrackableInterface("ObjectTarget");
const mrt::ClassDef ImageTarget::kClassDef = TrackableInterface("ImageTarget");
const mrt::ClassDef MultiTarget::kClassDef = TrackableInterface("MultiTarget");
const mrt::ClassDef CylinderTarget::kClassDef = TrackableInterface("CylinderTarget");
const mrt::ClassDef Marker::kClassDef = TrackableInterface("Marker");
const mrt::ClassDef Word::kClassDef = TrackableInterface("Word");
// Abstract, and so without a New of its own: the concrete classes name it as parent and call
// Construct on the object they have allocated.
const mrt::ClassDef TrackableImpl::kClassDef =
    RefClass("TrackableImpl", {.flags = kAbstractClass,
                               .instanceSize = sizeof(TrackableImpl),
                               .fields = kTrackableFields,
                               .fieldCount = MRT_COUNT(kTrackableFields),
                               .interfaces = kTrackableInterfaces});
const mrt::ClassDef MarkerImpl::kClassDef = RefClass("MarkerImpl", {.parent = &TrackableImpl::kClassDef,
                                                                     .instanceSize = sizeof(MarkerImpl),
                                                                     .fields = kMarkerFields,
                                                                     .fieldCount = MRT_COUNT(kMarkerFields),
                                                                     .interfaces = kMarkerInterfaces});

void TrackableImpl::Construct(TrackableImpl* self, mrt::String* name, int32_t id)
{
    self->mName = name;
    self->mID = id;
}

// The two numbers are kept apart: id is the trackable's id, which the kit calls below use, and
// markerID is only stored.
MarkerImpl* MarkerImpl::New(mrt::String* name, int32_t id, float size, int32_t markerID)
{
    auto* self = static_cast<MarkerImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id);
    self->mSize = size;
    self->mMarkerID = markerID;
    return self;
}

// ---- the targets of data sets

namespace
{
void LogTargetError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}

// Makes a new box on each call, so the button table finds its entries by the number inside and not
// by the identity of the key object.
mrt::Object* ButtonKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}

// Read from the data set for each use and not stored in the target. It needs mDataSet to be set,
// which Construct does before its first kit call.
void* DataSetHandle(ObjectTargetImpl* self)
{
    return DataSetImpl::get_DataSetPtr(self->mDataSet);
}

// A name of at most 128 bytes the kit copies out ("" when it did not fit).
mrt::String* NameFromKit(int32_t& result, const std::function<int32_t(mrt::StringBuilder*)>& ask)
{
    // This capacity and the length the callback hands to the kit must agree: the caller below
    // passes 128 as well. Raising only the callback's number would let the kit write past the
    // buffer.
    mrt::StringBuilder name(128);
    result = ask(&name);
    return name.ToString();
}

// Each list spells out the whole chain, from the most specific interface down to Trackable, and
// does not lean on the parent class's list.
const mrt::ClassDef* const kObjectTargetInterfaces[] = {&ObjectTarget::kClassDef, &ExtendedTrackable::kClassDef,
                                                        &Trackable::kClassDef, nullptr};
const mrt::ClassDef* const kImageTargetInterfaces[] = {&ImageTarget::kClassDef, &ObjectTarget::kClassDef,
                                                       &ExtendedTrackable::kClassDef, &Trackable::kClassDef, nullptr};
const mrt::ClassDef* const kMultiTargetInterfaces[] = {&MultiTarget::kClassDef, &ObjectTarget::kClassDef,
                                                       &ExtendedTrackable::kClassDef, &Trackable::kClassDef, nullptr};
const mrt::ClassDef* const kCylinderTargetInterfaces[] = {&CylinderTarget::kClassDef, &ObjectTarget::kClassDef,
                                                          &ExtendedTrackable::kClassDef, &Trackable::kClassDef, nullptr};
const mrt::FieldDef kObjectTargetFields[] = {MRT_FIELD_FLAGS(ObjectTargetImpl, mSize, kPrivate),
                                             VRIX_TYPED_FIELD(ObjectTargetImpl, mDataSet, &DataSetImpl::kClassDef, kPrivate)};
const mrt::FieldDef kCylinderFields[] = {MRT_FIELD_FLAGS(CylinderTargetImpl, mSideLength, kPrivate),
                                         MRT_FIELD_FLAGS(CylinderTargetImpl, mTopDiameter, kPrivate),
                                         MRT_FIELD_FLAGS(CylinderTargetImpl, mBottomDiameter, kPrivate)};
const mrt::FieldDef kImageTargetFields[] = {
    VRIX_TYPED_FIELD(ImageTargetImpl, mImageTargetType, &kImageTargetTypeClass, kPrivate),
    VRIX_TYPED_FIELD(ImageTargetImpl, mVirtualButtons, &mrt::kDictionaryClass, kPrivate)};
const mrt::FieldDef kVirtualButtonFields[] = {
    MRT_FIELD_FLAGS(VirtualButtonImpl, mName, kPrivate),
    MRT_FIELD_FLAGS(VirtualButtonImpl, mID, kPrivate),
    MRT_FIELD_FLAGS(VirtualButtonImpl, mArea, kPrivate),
    MRT_FIELD_FLAGS(VirtualButtonImpl, mIsEnabled, kPrivate),
    VRIX_TYPED_FIELD(VirtualButtonImpl, mParentImageTarget, &ImageTargetImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(VirtualButtonImpl, mParentDataSet, &DataSetImpl::kClassDef, kPrivate)};
}

// The field tables above take only the addresses of this and the other class definitions, so it
// does not matter that they are defined later.
const mrt::ClassDef kImageTargetTypeClass = EnumClass("ImageTargetType");
const mrt::ClassDef ObjectTargetImpl::kClassDef =
    RefClass("ObjectTargetImpl", {.parent = &TrackableImpl::kClassDef, .instanceSize = sizeof(ObjectTargetImpl),
                                  .fields = kObjectTargetFields, .fieldCount = MRT_COUNT(kObjectTargetFields),
                                  .interfaces = kObjectTargetInterfaces});
const mrt::ClassDef MultiTargetImpl::kClassDef =
    RefClass("MultiTargetImpl", {.parent = &ObjectTargetImpl::kClassDef, .instanceSize = sizeof(MultiTargetImpl),
                                 .interfaces = kMultiTargetInterfaces});
const mrt::ClassDef CylinderTargetImpl::kClassDef =
    RefClass("CylinderTargetImpl", {.parent = &ObjectTargetImpl::kClassDef, .instanceSize = sizeof(CylinderTargetImpl),
                                    .fields = kCylinderFields, .fieldCount = MRT_COUNT(kCylinderFields),
                                    .interfaces = kCylinderTargetInterfaces});
const mrt::ClassDef ImageTargetImpl::kClassDef =
    RefClass("ImageTargetImpl", {.parent = &ObjectTargetImpl::kClassDef, .instanceSize = sizeof(ImageTargetImpl),
                                 .fields = kImageTargetFields, .fieldCount = MRT_COUNT(kImageTargetFields),
                                 .interfaces = kImageTargetInterfaces});
const mrt::ClassDef VirtualButtonImpl::kClassDef =
    RefClass("VirtualButtonImpl", {.instanceSize = sizeof(VirtualButtonImpl), .fields = kVirtualButtonFields,
                                   .fieldCount = MRT_COUNT(kVirtualButtonFields)});

// Shared by the object, multi, cylinder and image targets. The data set is stored before the kit
// is asked, because DataSetHandle reads it from self.
void ObjectTargetImpl::Construct(ObjectTargetImpl* self, mrt::String* name, int32_t id, DataSetImpl* dataSet)
{
    TrackableImpl::Construct(self, name, id);
    self->mDataSet = dataSet;
    mrt::HGlobalBlock size(sizeof(OrvexEngine::Vector3));
    // Zeroed first, so that a kit call that writes nothing gives a size of (0, 0, 0) and not
    // whatever the block held. The cylinder's zero checks rely on such a size being exactly 0.
    std::memset(size.Get(), 0, sizeof(OrvexEngine::Vector3));
    TheKit()->ObjectTargetGetSize(DataSetHandle(self), name, size.Get());
    self->mSize = mrt::PtrToStructure<OrvexEngine::Vector3>(size.Get());
}

ObjectTargetImpl* ObjectTargetImpl::New(mrt::String* name, int32_t id, DataSetImpl* dataSet)
{
    auto* self = static_cast<ObjectTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id, dataSet);
    return self;
}

OrvexEngine::Vector3 ObjectTargetImpl::GetSize(ObjectTargetImpl* self)
{
    return self->mSize;
}

// Stores the size and then sends all three components to the kit under the target's name. mSize
// holds the value passed in, whatever the kit does with it.
void ObjectTargetImpl::SetSize(ObjectTargetImpl* self, OrvexEngine::Vector3 size)
{
    self->mSize = size;
    mrt::HGlobalBlock block(sizeof(size));
    mrt::RecordToPtr(size, block.Get());
    TheKit()->ObjectTargetSetSize(DataSetHandle(self), self->mName, block.Get());
}

// Goes by the numeric id, unlike the size calls, which go by name. Only an answer above 0 counts
// as success, so a negative one is false too.
bool ObjectTargetImpl::StartExtendedTracking(ObjectTargetImpl* self)
{
    return TheKit()->StartExtendedTracking(DataSetHandle(self), self->mID) > 0;
}

bool ObjectTargetImpl::StopExtendedTracking(ObjectTargetImpl* self)
{
    return TheKit()->StopExtendedTracking(DataSetHandle(self), self->mID) > 0;
}

MultiTargetImpl* MultiTargetImpl::New(mrt::String* name, int32_t id, DataSetImpl* dataSet)
{
    auto* self = static_cast<MultiTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id, dataSet);
    return self;
}

// Logs and gives zero without looking at mSize, although Construct has filled it.
// ObjectTargetImpl::GetSize called on the same object would still return the stored value.
OrvexEngine::Vector3 MultiTargetImpl::GetSize(MultiTargetImpl*)
{
    LogTargetError("Getting the size of multi targets is currently not supported.");
    return OrvexEngine::Vector3{0, 0, 0};
}

// Changes neither mSize nor the kit.
void MultiTargetImpl::SetSize(MultiTargetImpl*, OrvexEngine::Vector3)
{
    LogTargetError("Setting the size of multi targets is currently not supported.");
}

namespace
{
// Every dimension and the size by the factor. A current dimension of 0
// cannot give a factor (v / 0 would make every dimension infinite): then
// only that dimension takes the new value.
void ScaleCylinder(CylinderTargetImpl* self, float value, float& dimension)
{
    // An exact comparison, meant for the 0 left by a zeroed block. The size and the other two
    // dimensions stay as they are in this case.
    if (dimension == 0.0f)
    {
        dimension = value;
        return;
    }
    // Worked out once, before any field changes, since dimension refers to one of the three fields
    // multiplied below. With side 2, both diameters 1 and size (1, 2, 1), a new side of 3 gives
    // scale 1.5: side 3, diameters 1.5 and size (1.5, 3, 1.5).
    const float scale = value / dimension;
    self->mSize = OrvexEngine::Vector3{self->mSize.x * scale, self->mSize.y * scale, self->mSize.z * scale};
    self->mSideLength *= scale;
    self->mTopDiameter *= scale;
    self->mBottomDiameter *= scale;
}
}

// The kit fills three floats in the order side length, top diameter, bottom diameter. They start
// at zero, so a dimension the kit leaves unwritten reads as 0 and takes the special path in
// ScaleCylinder.
CylinderTargetImpl* CylinderTargetImpl::New(mrt::String* name, int32_t id, DataSetImpl* dataSet)
{
    auto* self = static_cast<CylinderTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id, dataSet);
    mrt::HGlobalBlock dimensions(3 * sizeof(float));
    std::memset(dimensions.Get(), 0, 3 * sizeof(float));
    TheKit()->CylinderTargetGetDimensions(DataSetHandle(self), name, dimensions.Get());
    const auto* values = static_cast<const float*>(dimensions.Get());
    self->mSideLength = values[0];
    self->mTopDiameter = values[1];
    self->mBottomDiameter = values[2];
    return self;
}

// Rescales the managed copies first and then tells the kit only the side length. The result is the
// kit's answer, true for exactly 1; the rescaled values stay in place either way. The two diameter
// setters work the same way.
bool CylinderTargetImpl::SetSideLength(CylinderTargetImpl* self, float sideLength)
{
    ScaleCylinder(self, sideLength, self->mSideLength);
    return TheKit()->CylinderTargetSetSideLength(DataSetHandle(self), self->mName, sideLength) == 1;
}

bool CylinderTargetImpl::SetTopDiameter(CylinderTargetImpl* self, float topDiameter)
{
    ScaleCylinder(self, topDiameter, self->mTopDiameter);
    return TheKit()->CylinderTargetSetTopDiameter(DataSetHandle(self), self->mName, topDiameter) == 1;
}

bool CylinderTargetImpl::SetBottomDiameter(CylinderTargetImpl* self, float bottomDiameter)
{
    ScaleCylinder(self, bottomDiameter, self->mBottomDiameter);
    return TheKit()->CylinderTargetSetBottomDiameter(DataSetHandle(self), self->mName, bottomDiameter) == 1;
}

void CylinderTargetImpl::SetSize(CylinderTargetImpl* self, OrvexEngine::Vector3 size)
{
    // The size's x against the current x, with the same care for a zero.
    if (self->mSize.x != 0.0f)
    {
        // Only x decides the factor: going from x = 2 to x = 3 multiplies all three dimensions by
        // 1.5, whatever y and z are. With a current x of 0 the dimensions are left alone.
        const float scale = size.x / self->mSize.x;
        self->mSideLength *= scale;
        self->mTopDiameter *= scale;
        self->mBottomDiameter *= scale;
    }
    // Has to come last, because it overwrites the mSize.x that the factor is taken from. It stores
    // y and z just as given and passes the size to the kit.
    ObjectTargetImpl::SetSize(self, size);
}

namespace
{
// Fills the table with the buttons the kit already has for this target. The kit writes two
// parallel arrays, so entry i of each describes the same button, and i is also the index its name
// is asked by.
void CreateVirtualButtonsFromNative(ImageTargetImpl* self)
{
    void* dataSet = DataSetHandle(self);
    const int32_t count = TheKit()->ImageTargetGetNumVirtualButtons(dataSet, self->mName);
    // Zero or a negative count leaves the table empty, and keeps a negative number out of the
    // block sizes below.
    if (count < 1)
        return;
    // Widened before multiplying, so that a large count cannot overflow 32 bits.
    mrt::HGlobalBlock buttons(int64_t(count) * int64_t(sizeof(VirtualButtonData)));
    mrt::HGlobalBlock areas(int64_t(count) * int64_t(sizeof(RectangleData)));
    std::memset(buttons.Get(), 0, size_t(count) * sizeof(VirtualButtonData));
    std::memset(areas.Get(), 0, size_t(count) * sizeof(RectangleData));
    TheKit()->ImageTargetGetVirtualButtons(buttons.Get(), areas.Get(), count, dataSet, self->mName);
    for (int32_t i = 0; i < count; ++i)
    {
        // The cast makes + i step by whole records, so the record's size here must match what the
        // kit writes.
        const auto button = mrt::PtrToStructure<VirtualButtonData>(static_cast<VirtualButtonData*>(buttons.Get()) + i);
        const auto area = mrt::PtrToStructure<RectangleData>(static_cast<RectangleData*>(areas.Get()) + i);
        // The first record with an id wins; a repeat is skipped before its name is asked for.
        if (mrt::DictionaryContainsKey(self->mVirtualButtons, ButtonKey(button.id)))
            continue;
        int32_t found = 0;
        // The lambda captures by reference, which is fine because NameFromKit runs it before
        // returning. The 128 is the capacity of the builder created there.
        mrt::String* name = NameFromKit(found, [&](mrt::StringBuilder* builder) {
            return TheKit()->ImageTargetGetVirtualButtonName(dataSet, self->mName, i, builder, 128);
        });
        // A button without a name is left out, since the later kit calls address buttons by name.
        // The rest are still read.
        if (found == 0)
        {
            LogTargetError("Failed to get virtual button name.");
            continue;
        }
        mrt::DictionarySet(self->mVirtualButtons, ButtonKey(button.id),
                           VirtualButtonImpl::New(name, button.id, area, self, self->mDataSet));
    }
}
}

// The order matters: Construct sets the name and data set the button query uses, and the table
// must exist before buttons are put in it.
ImageTargetImpl* ImageTargetImpl::New(mrt::String* name, int32_t id, ImageTargetType type, DataSetImpl* dataSet)
{
    auto* self = static_cast<ImageTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id, dataSet);
    self->mImageTargetType = type;
    self->mVirtualButtons = mrt::DictionaryNew();
    CreateVirtualButtonsFromNative(self);
    return self;
}

VirtualButtonImpl* ImageTargetImpl::CreateVirtualButton(ImageTargetImpl* self, mrt::String* name, RectangleData area)
{
    VirtualButtonImpl* button = nullptr;
    // Tested before the kit is called, so a refused target gets no button on either side. This
    // path logs two errors, this one and the general one at the end.
    if (self->mImageTargetType != ImageTargetType::PREDEFINED)
        LogTargetError("DataSet.RegisterVirtualButton: virtual button '" + mrt::StringToUtf8(OrvexEngine::NotNull(name)) +
                       "' cannot be registered for a user defined target.");
    else
    {
        void* dataSet = DataSetHandle(self);
        mrt::HGlobalBlock block(sizeof(RectangleData));
        mrt::RecordToPtr(area, block.Get());
        // The kit creates the button first, and only then can its id be asked for by name. An
        // answer of 0 means it was not created, and the table is left as it was.
        if (TheKit()->ImageTargetCreateVirtualButton(dataSet, self->mName, name, block.Get()) != 0)
        {
            const int32_t id = TheKit()->VirtualButtonGetId(dataSet, self->mName, name);
            mrt::Object* existing = nullptr;
            // When the kit gives an id that is already in the table, the caller gets the existing
            // object, with the name and area it already had, so that one id never has two managed
            // buttons.
            if (mrt::DictionaryTryGetValue(self->mVirtualButtons, ButtonKey(id), &existing))
                button = static_cast<VirtualButtonImpl*>(existing);
            else
            {
                button = VirtualButtonImpl::New(name, id, area, self, self->mDataSet);
                mrt::DictionarySet(self->mVirtualButtons, ButtonKey(id), button);
            }
        }
    }
    if (button != nullptr)
        OrvexEngine::Debug::Log(mrt::StringNew("Created Virtual Button successfully."));
    else
        LogTargetError("Could not create Virtual Button.");
    return button;
}

// A linear search, as the table is keyed by id and not by name. The comparison is ordinal, so
// "Play" does not match "play", and null means no button has that name.
VirtualButtonImpl* ImageTargetImpl::GetVirtualButtonByName(ImageTargetImpl* self, mrt::String* name)
{
    mrt::DictionaryEnumerator buttons(self->mVirtualButtons);
    while (buttons.MoveNext())
    {
        auto* button = static_cast<VirtualButtonImpl*>(buttons.Value());
        if (mrt::StringEqualsOrdinal(mrt::StringView(button->mName), mrt::StringView(OrvexEngine::NotNull(name))))
            return button;
    }
    return nullptr;
}

mrt::ListObject* ImageTargetImpl::GetVirtualButtons(ImageTargetImpl* self)
{
    return mrt::DictionaryValuesToList(self->mVirtualButtons, &VirtualButtonImpl::kClassDef);
}

// Removes the button from the kit and from the table. A data set that is active is deactivated for
// the duration and activated again afterwards.
bool ImageTargetImpl::DestroyVirtualButton(ImageTargetImpl* self, VirtualButtonImpl* virtualButton)
{
    auto* tracker =
        static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()));
    // Returns before anything has been touched, and without logging.
    if (tracker == nullptr)
        return false;
    // Remembers whether this data set was among the active ones, compared by object identity, so
    // that an inactive set is not switched on at the end.
    bool wasActive = false;
    mrt::ListObject* active = ObjectTrackerImpl::GetActiveDataSets(tracker);
    for (int32_t i = 0; i < mrt::ListCount(active) && !wasActive; ++i)
        wasActive = mrt::ListGet(active, i) == self->mDataSet;
    if (wasActive)
        ObjectTrackerImpl::DeactivateDataSet(tracker, self->mDataSet);
    void* dataSet = DataSetHandle(self);
    mrt::String* buttonName = OrvexEngine::NotNull(virtualButton)->mName;
    // Asked for before the destroy call, while the kit can still find the button by its name.
    const int32_t id = TheKit()->VirtualButtonGetId(dataSet, self->mName, buttonName);
    // The && keeps the table entry when the kit refuses. True therefore needs both the kit's
    // agreement and an entry under this id.
    const bool destroyed = TheKit()->ImageTargetDestroyVirtualButton(dataSet, self->mName, buttonName) != 0 &&
                           mrt::DictionaryRemove(self->mVirtualButtons, ButtonKey(id));
    if (!destroyed)
        LogTargetError("UnregisterVirtualButton: Failed to destroy the Virtual Button.");
    if (destroyed)
    {
        OrvexEngine::Debug::Log(mrt::StringNew("Unregistering virtual button successfully"));
        mrt::DictionaryRemove(self->mVirtualButtons, ButtonKey(virtualButton->mID));
    }
    else
        LogTargetError("Failed to unregister virtual button.");
    // Runs after a failed removal too, otherwise the target's whole data set would stay off.
    if (wasActive)
        ObjectTrackerImpl::ActivateDataSet(tracker, self->mDataSet);
    return destroyed;
}

// Only builds the managed object and makes no kit call. The parent target and data set are kept
// because the setters need the target's name and the data set's handle to address the button.
VirtualButtonImpl* VirtualButtonImpl::New(mrt::String* name, int32_t id, RectangleData area, ImageTargetImpl* imageTarget,
                                          DataSetImpl* dataSet)
{
    auto* self = static_cast<VirtualButtonImpl*>(mrt::ObjectNew(&kClassDef));
    self->mName = name;
    self->mID = id;
    self->mArea = area;
    // A new button is taken to be enabled without asking the kit.
    self->mIsEnabled = true;
    self->mParentImageTarget = imageTarget;
    self->mParentDataSet = dataSet;
    return self;
}

// The rectangle crosses in an unmanaged block that lives for this call. The kit answers 0 when it
// refuses, which is logged and returned as false.
bool VirtualButtonImpl::SetArea(VirtualButtonImpl* self, RectangleData area)
{
    mrt::HGlobalBlock block(sizeof(RectangleData));
    mrt::RecordToPtr(area, block.Get());
    if (TheKit()->VirtualButtonSetAreaRectangle(DataSetImpl::get_DataSetPtr(self->mParentDataSet),
                                                self->mParentImageTarget->mName, self->mName, block.Get()) == 0)
    {
        LogTargetError("Virtual Button area rectangle could not be set.");
        return false;
    }
    return true;
}

// The enum's numeric value goes to the kit as it is, so its numbering must match the kit's.
bool VirtualButtonImpl::SetSensitivity(VirtualButtonImpl* self, Sensitivity sensitivity)
{
    if (TheKit()->VirtualButtonSetSensitivity(DataSetImpl::get_DataSetPtr(self->mParentDataSet),
                                              self->mParentImageTarget->mName, self->mName,
                                              static_cast<int32_t>(sensitivity)) == 0)
    {
        LogTargetError("Virtual Button sensitivity could not be set.");
        return false;
    }
    return true;
}

bool VirtualButtonImpl::SetEnabled(VirtualButtonImpl* self, bool enabled)
{
    if (TheKit()->VirtualButtonSetEnabled(DataSetImpl::get_DataSetPtr(self->mParentDataSet),
                                          self->mParentImageTarget->mName, self->mName, enabled ? 1 : 0) == 0)
    {
        LogTargetError("Virtual Button enabled value could not be set.");
        return false;
    }
    // Changed only once the kit has accepted, so a refused call leaves the flag at its earlier
    // value.
    self->mIsEnabled = enabled;
    return true;
}

// ---- markers and cloud targets

void MarkerImpl::SetSize(MarkerImpl* self, float size)
{
    self->mSize = size;
    TheKit()->MarkerSetSize(self->mID, size);
}

// The null handle stands where a target would pass its data set: a marker has none, and its id
// alone names it to the kit.
bool MarkerImpl::StartExtendedTracking(MarkerImpl* self)
{
    return TheKit()->StartExtendedTracking(nullptr, self->mID) > 0;
}

bool MarkerImpl::StopExtendedTracking(MarkerImpl* self)
{
    return TheKit()->StopExtendedTracking(nullptr, self->mID) > 0;
}

namespace
{
const mrt::ClassDef* const kCloudTargetInterfaces[] = {&ImageTarget::kClassDef, &ObjectTarget::kClassDef,
                                                       &Trackable::kClassDef, nullptr};
const mrt::FieldDef kCloudTargetFields[] = {MRT_FIELD_FLAGS(CloudRecoImageTargetImpl, mSize, kPrivate)};
// Shared by the four virtual button methods below, which log it and return an empty answer without
// calling the kit.
constexpr const char* kNoCloudButtons = "Virtual buttons are currently not supported for cloud reco targets.";
}

// The parent is TrackableImpl and not ObjectTargetImpl, so there is no data set to take a handle
// from, and mSize is a field of its own.
const mrt::ClassDef CloudRecoImageTargetImpl::kClassDef =
    RefClass("CloudRecoImageTargetImpl", {.parent = &TrackableImpl::kClassDef,
                                          .instanceSize = sizeof(CloudRecoImageTargetImpl),
                                          .fields = kCloudTargetFields,
                                          .fieldCount = MRT_COUNT(kCloudTargetFields),
                                          .interfaces = kCloudTargetInterfaces});

// The size comes from the caller; unlike ObjectTargetImpl::Construct, nothing is asked of the kit.
CloudRecoImageTargetImpl* CloudRecoImageTargetImpl::New(mrt::String* name, int32_t id, OrvexEngine::Vector3 size)
{
    auto* self = static_cast<CloudRecoImageTargetImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id);
    self->mSize = size;
    return self;
}

// The size given to New stays in mSize.
void CloudRecoImageTargetImpl::SetSize(CloudRecoImageTargetImpl*, OrvexEngine::Vector3)
{
    LogTargetError("Setting the size of cloud reco targets is currently not supported.");
}

mrt::Object* CloudRecoImageTargetImpl::CreateVirtualButton(CloudRecoImageTargetImpl*, mrt::String*, RectangleData)
{
    LogTargetError(kNoCloudButtons);
    return nullptr;
}

mrt::Object* CloudRecoImageTargetImpl::GetVirtualButtonByName(CloudRecoImageTargetImpl*, mrt::String*)
{
    LogTargetError(kNoCloudButtons);
    return nullptr;
}

// An empty list and not null, so a caller can loop over the result without a check.
mrt::ListObject* CloudRecoImageTargetImpl::GetVirtualButtons(CloudRecoImageTargetImpl*)
{
    LogTargetError(kNoCloudButtons);
    return mrt::ListNew(&VirtualButtonImpl::kClassDef);
}

bool CloudRecoImageTargetImpl::DestroyVirtualButton(CloudRecoImageTargetImpl*, mrt::Object*)
{
    LogTargetError(kNoCloudButtons);
    return false;
}

// Passes a null data set handle as markers do, with the same rule that only an answer above 0 is
// success.
bool CloudRecoImageTargetImpl::StartExtendedTracking(CloudRecoImageTargetImpl* self)
{
    return TheKit()->StartExtendedTracking(nullptr, self->mID) > 0;
}

bool CloudRecoImageTargetImpl::StopExtendedTracking(CloudRecoImageTargetImpl* self)
{
    return TheKit()->StopExtendedTracking(nullptr, self->mID) > 0;
}
}
