#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Graph/KitType.h"

// What the trackables reach of a graph-side data set's targets: one handle
// per target, owned by the data set, through which names, sizes, scales and
// switches are read and changed. Changing operations run under the data
// set's change guard and answer false (or null, or -1 for an index) when it
// cannot be taken (the data set is active or another change runs).
namespace VRIX
{
// Operations are declared in their table order; the destructor closes
// each table.

// A planar (image) target.
class ImageTargetHandle
{
public:
    virtual const KitString& getName() const = 0;
    virtual bool setName(const KitString& name) = 0;
    // Width and height in scene units.
    virtual void getSize(float size[2]) const = 0;
    virtual bool setSize(float width, float height) = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool getEnabled() const = 0;
    // The target is a part of a multi target (the tracker side knows).
    virtual bool isMultiTargetPart() const { return false; }
    virtual const KitString& getUniqueId() const = 0;
    virtual ~ImageTargetHandle() = default;
};

// One virtual button of an image target in the tracker side's data (its
// rectangle in target units: left top x, left top y, right bottom x, right
// bottom y). The tracker's worker reads it only while the data set is in
// use, when the kit edits it inside its tracker-data bracket.
class VirtualButtonHandle
{
public:
    virtual bool setName(const KitString& name) = 0;
    virtual const KitString& getName() const = 0;
    // False (nothing stored) when the tracker's button refuses it.
    virtual bool setRectangle(const float rectangle[4]) = 0;
    virtual bool getRectangle(float rectangle[4]) const = 0;
    // 0 high, 1 medium, 2 low; false for any other.
    virtual bool setSensitivity(int32_t sensitivity) = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual ~VirtualButtonHandle() = default;
    virtual int32_t getSensitivity() const = 0;
};

// The virtual buttons of one image target of the tracker side's data.
class ImageTargetButtonsHandle
{
public:
    virtual int32_t getVirtualButtonCount() const = 0;
    // Null outside [0, count).
    virtual VirtualButtonHandle* getVirtualButton(int32_t index) = 0;
    // Under the change guard: a new button, or null (the guard refused, or
    // the target cannot hold the rectangle, e.g. it has no size yet).
    virtual VirtualButtonHandle* createVirtualButton(const KitString& name, const float rectangle[4]) = 0;
    // Under the change guard: false for a button of another target.
    virtual bool destroyVirtualButton(VirtualButtonHandle* button) = 0;
    virtual ~ImageTargetButtonsHandle() = default;
};

// A multi target of the tracker side's data: its parts by name, each at an
// offset in the multi target's frame. An offset is 3 x 4 row by row, each
// row three rotation values, then one translation value.
class MultiTargetHandle
{
public:
    virtual bool setName(const KitString& name) = 0;
    virtual const KitString& getName() const = 0;
    virtual int32_t getPartCount() const = 0;
    // Null outside [0, part count).
    virtual const char* getPartName(int32_t index) const = 0;
    // The new part's index, or -1.
    virtual int32_t addPart(const char* name) = 0;
    virtual bool removePart(int32_t index) = 0;
    virtual bool setPartOffset(int32_t index, const float pose[12]) = 0;
    virtual bool getPartOffset(int32_t index, float pose[12]) const = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual ~MultiTargetHandle() = default;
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

// A change made under a data set's change guard (its beginChange and
// endChange): false when the guard cannot be taken, else the change's answer.
template<class DataSet, class Change>
bool ChangeUnderGuard(DataSet* dataSet, Change change)
{
    if (dataSet == nullptr || !dataSet->beginChange())
        return false;
    const bool changed = change();
    dataSet->endChange();
    return changed;
}

// The object or cylinder target a data set keeps itself: its name and
// enabled switch change under the data set's change guard; the two extents
// follow the scale.
template<class DataSet>
class DataSetObjectTarget : public ObjectTargetHandle
{
public:
    DataSetObjectTarget(DataSet* dataSet, const KitString& name) : m_DataSet(dataSet), m_Name(name) {}
    const KitString& getName() const override { return m_Name; }
    bool setName(const KitString& name) override
    {
        return ChangeUnderGuard(m_DataSet, [&] {
            m_Name = name;
            return true;
        });
    }
    // False for a scale of 0 or less; otherwise both extents rescale by new
    // scale / old scale and the new scale is kept.
    bool setScale(float scale) override
    {
        if (!(scale > 0.0f))
            return false;
        const float ratio = scale / m_Scale;
        for (auto& extent : m_Extents)
            for (float& value : extent)
                value *= ratio;
        m_Scale = scale;
        return true;
    }
    void getExtent(float extent[3]) const override
    {
        for (int i = 0; i < 3; ++i)
            extent[i] = m_Extents[0][i];
    }
    void getSecondExtent(float extent[3]) const override
    {
        for (int i = 0; i < 3; ++i)
            extent[i] = m_Extents[1][i];
    }
    bool setEnabled(int32_t enabled) override
    {
        return ChangeUnderGuard(m_DataSet, [&] {
            m_Enabled.store(enabled, std::memory_order_relaxed);
            return true;
        });
    }
    int32_t getEnabled() const override { return m_Enabled.load(std::memory_order_relaxed); }
    const KitString& getUniqueId() const override { return m_Identifier; }
    const SortedStringMap<KitString>& getProperties() const override { return m_Properties; }

    float scale() const { return m_Scale; }
    void setIdentifier(const KitString& identifier) { m_Identifier = identifier; }
    // The owner's own setting (a load already holds the guard).
    void setEnabledFlag(int32_t enabled) { m_Enabled.store(enabled, std::memory_order_relaxed); }
    void setExtents(const float first[3], const float second[3])
    {
        for (int i = 0; i < 3; ++i)
        {
            m_Extents[0][i] = first[i];
            m_Extents[1][i] = second[i];
        }
    }
    SortedStringMap<KitString>& properties() { return m_Properties; }

private:
    DataSet* m_DataSet;
    KitString m_Name;
    float m_Extents[2][3] = {};
    // The tracker's worker reads it while the application switches it.
    std::atomic<int32_t> m_Enabled{1};
    KitString m_Identifier;
    SortedStringMap<KitString> m_Properties;
    float m_Scale = 1.0f;
};

class DetectorDatabase;
template<class Element>
class ImageBufferOf;
using ImageBuffer = ImageBufferOf<uint8_t>;

// The detector side's own operations on a data set: its target database,
// and run-time targets made from a camera image and removed by name.
class IDetectorNFT5_DataSet : public Interface
{
    VRIX_TYPE(IDetectorNFT5_DataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual DetectorDatabase* getDatabase() = 0;
    // Under the change guard: the new target's slot, 0xFFFF when its
    // features cannot be had, 0 when the guard cannot be taken.
    virtual int32_t createTarget(const KitString& name, const KitString& identifier, const float size[2],
                                 const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount,
                                 int32_t levelParameter, bool userDefined) = 0;
    virtual bool removeTarget(const char* name) = 0;

protected:
    using Interface::Interface;
};

struct CameraCalibration;
struct TrackingTargetSet;

// The natural-feature tracker side's own operations on a data set: the
// targets it tracks, run-time targets built from a camera image and removed
// by name.
class IDuridazAZO5_DataSet : public Interface
{
    VRIX_TYPE(IDuridazAZO5_DataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // Null before a load or a run-time target made one.
    virtual TrackingTargetSet* targetSet() = 0;
    // Under the change guard; false when it cannot be taken or the target
    // cannot be built (the calibration may be null).
    virtual bool createImageTarget(const char* name, const char* targetId, const float size[2],
                                   const ImageBuffer& image, KitSize imageSize,
                                   const CameraCalibration* calibration) = 0;
    virtual bool destroyTargetsNamed(const char* name) = 0;

protected:
    using Interface::Interface;
};
}
