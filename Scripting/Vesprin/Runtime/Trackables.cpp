#include "Scripting/Vesprin/Runtime/Trackables.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
constexpr mrt::ClassDef TrackableInterface(const char* name)
{
    return RefClass(name, {.parent = nullptr, .flags = kInterface});
}
const mrt::ClassDef* const kTrackableInterfaces[] = {&Trackable::kClassDef, nullptr};
const mrt::ClassDef* const kMarkerInterfaces[] = {&Marker::kClassDef, &Trackable::kClassDef, nullptr};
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

MarkerImpl* MarkerImpl::New(mrt::String* name, int32_t id, float size, int32_t markerID)
{
    auto* self = static_cast<MarkerImpl*>(mrt::ObjectNew(&kClassDef));
    Construct(self, name, id);
    self->mSize = size;
    self->mMarkerID = markerID;
    return self;
}
}
