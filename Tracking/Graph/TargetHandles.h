#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/SortedStringMap.h"

// What the trackables reach of a graph-side data set's targets: one handle
// per target, owned by the data set, through which names, sizes, scales and
// switches are read and changed. Changing operations run under the data
// set's change guard and answer false when it cannot be taken (the data set
// is active or another change runs).
namespace VRIX
{
// A planar (image) target.
class ImageTargetHandle
{
public:
    virtual ~ImageTargetHandle() = default;
    virtual const KitString& getName() const = 0;
    virtual bool setName(const KitString& name) = 0;
    // Width and height in scene units.
    virtual void getSize(float size[2]) const = 0;
    virtual bool setSize(float width, float height) = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool getEnabled() const = 0;
    virtual const KitString& getUniqueId() const = 0;
    // The target is a part of a multi target (the tracker side knows).
    virtual bool isMultiTargetPart() const { return false; }
};

// An object or cylinder target.
class ObjectTargetHandle
{
public:
    virtual ~ObjectTargetHandle() = default;
    virtual const KitString& getName() const = 0;
    virtual bool setName(const KitString& name) = 0;
    virtual bool setScale(float scale) = 0;
    // The target's two triples of floats.
    virtual void getExtent(float extent[3]) const = 0;
    virtual void getSecondExtent(float extent[3]) const = 0;
    virtual bool setEnabled(int32_t enabled) = 0;
    virtual int32_t getEnabled() const = 0;
    virtual const KitString& getUniqueId() const = 0;
    // Text keys with text values, sorted by key.
    virtual const SortedStringMap<KitString>& getProperties() const = 0;
};
}
