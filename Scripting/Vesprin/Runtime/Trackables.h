#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The public trackable interfaces application code sees (the kinds the kit
// numbers, TypeMapping.h) and the managed trackables behind them: every
// trackable has the name and the id the kit gave it; the managed layer keys
// trackables and their behaviours by that id.
namespace Vesprin
{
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
};
}
