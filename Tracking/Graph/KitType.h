#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The kit's own type identity: every typed class names itself with one
// constant text, and the address of that text is the class's type id. Ids
// compare by address only, never by text, so a type test is a walk of
// pointer comparisons along the class's base chain.
using TypeId = const char*;

// The type-identity face of every typed class of the graph layer.
class BaseType
{
public:
    virtual ~BaseType() = default;
    static TypeId typeId();
    virtual TypeId typeName() const = 0;
    // True for the class's own id or when the base class's test is; the root
    // answers true for "BaseType".
    virtual bool matchesType(TypeId id) const { return id == BaseType::typeId(); }
};

// Declares a typed class's id, name and test (own id, then the base's test).
// VRIX_DEFINE_TYPE gives the id its one text.
#define VRIX_TYPE(Class, Base)                                                         \
public:                                                                                \
    static ::VRIX::TypeId typeId();                                                    \
    ::VRIX::TypeId typeName() const override { return Class::typeId(); }               \
    bool matchesType(::VRIX::TypeId id) const override                                 \
    {                                                                                  \
        return id == Class::typeId() || Base::matchesType(id);                         \
    }

#define VRIX_DEFINE_TYPE(Class, Text)                                                  \
    ::VRIX::TypeId Class::typeId()                                                     \
    {                                                                                  \
        static const char name[] = Text;                                               \
        return name;                                                                   \
    }

// Converts only when the object's type test answers true for T.
template<class T, class U>
T* TypeCast(U* object)
{
    return object != nullptr && object->matchesType(T::typeId()) ? static_cast<T*>(object) : nullptr;
}

// The root of typed, reference-counted kit objects (graph nodes, data sets,
// interface adapters). Its test is true for "Object" and "BaseType".
class Object : public KitRefCounted, public BaseType
{
    VRIX_TYPE(Object, BaseType)
};

class Interface;

// The interface table of a node or data set: entries in registration order.
// Lookup returns the first entry with the id, so a later duplicate is never
// found. Entries do not retain their adapters: the owner keeps them alive.
class InterfaceTable
{
public:
    struct Entry
    {
        const char* name;
        TypeId type;
        Interface* adapter;
    };

    void registerInterface(const char* name, TypeId type, Interface* adapter);
    // Stores the adapter (not retained) and answers true on a hit; otherwise
    // false with out unchanged.
    bool queryInterface(TypeId type, Interface** out) const;
    uint64_t interfaceCount() const { return m_Entries.size(); }
    // Null for an index past the table: indices come from the application.
    TypeId interfaceType(uint64_t index) const { return index < m_Entries.size() ? m_Entries[index].type : nullptr; }
    const char* interfaceName(uint64_t index) const
    {
        return index < m_Entries.size() ? m_Entries[index].name : nullptr;
    }

private:
    KitVector<Entry> m_Entries;
};

// Base of every interface adapter: a small object that serves one role of
// its owner and forwards to it. The adapter is attached to its owner (count
// kAttachedMarker), so retain and release act on the owner: holding an
// adapter keeps the owner alive, and the owner deletes its adapters when it
// goes. Its typed face (BaseType: type name, type test, destructor) acts on
// the whole adapter; the type name's address is the interface's id. Its test
// is its own id, then "Interface", then the "Object" test.
class Interface : public Object
{
    VRIX_TYPE(Interface, Object)

public:
    // Reaching every other interface of the same owner, through the owner's
    // table: the count, the type and name of an entry (null past the end),
    // and the first entry of a type id (compared by address, never by text).
    uint64_t interfaceCount() const { return m_Table.interfaceCount(); }
    TypeId interfaceTypeAt(uint64_t index) const { return m_Table.interfaceType(index); }
    bool queryInterface(TypeId type, Interface** out) const { return m_Table.queryInterface(type, out); }
    const char* interfaceNameAt(uint64_t index) const { return m_Table.interfaceName(index); }

    // Typed lookup through the table: null when the owner has no such interface.
    template<class T>
    T* find() const
    {
        Interface* found = nullptr;
        return queryInterface(T::typeId(), &found) ? static_cast<T*>(found) : nullptr;
    }

    KitRefCounted* owner() const { return m_Owner; }

protected:
    // Attaches the adapter to its owner.
    Interface(KitRefCounted* owner, const InterfaceTable& table);

private:
    KitRefCounted* m_Owner;
    const InterfaceTable& m_Table;
};

// An interface class of the graph layer that carries only its id here (its
// operations belong to the classes that implement it). The interface name is
// the type name.
#define VRIX_INTERFACE_ID(Name)                                                        \
    class Name : public Interface                                                      \
    {                                                                                  \
        VRIX_TYPE(Name, Interface)                                                     \
    public:                                                                            \
        static const char* interfaceName() { return typeId(); }                       \
                                                                                       \
    protected:                                                                         \
        using Interface::Interface;                                                    \
    };

struct CameraCalibration;
struct ImageFormatRecord
{
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t first;  // 1: the calibrated size itself
};

// A vision tracker's camera: whose images and calibration it uses, and the
// image formats it wants. Defaults: nothing done, false.
class IVisionTracker : public Interface
{
    VRIX_TYPE(IVisionTracker, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual void setCameraName(const KitString&) {}
    virtual KitString getCameraName() { return KitString(); }
    virtual bool setCalibration(const CameraCalibration*) { return false; }
    virtual bool setImageSize(int32_t, int32_t) { return false; }
    virtual bool getImageFormats(KitVector<ImageFormatRecord>&) { return false; }
    // Whether the tracker wants camera images at all (the argument is kept
    // for the callers' protocol: they pass 0).
    virtual bool needsImages(int32_t) { return true; }

protected:
    using Interface::Interface;
};
// What a node that sends usage events offers: the queue they go to (not
// owned here; the tracker registry hands it to every such node).
class UsageEventSink;
class IVENMMessageSender : public Interface
{
    VRIX_TYPE(IVENMMessageSender, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual void setUsageEventQueue(UsageEventSink* queue) = 0;

protected:
    using Interface::Interface;
};
// One 3D feature point of a feature source (32 bytes): its position, depth
// deviation in metres (-1: unknown), identifier (-1: none), whether it holds
// a usable point and its normalised undistorted image coordinates (the
// coupler hands them on as the point's image position).
struct FeaturePoint3D
{
    float position[3];
    float deviation;
    int32_t identifier;
    uint8_t valid;
    float image[2];
};
static_assert(sizeof(FeaturePoint3D) == 32);

// A tracker's current 3D feature points into the caller's list (which it
// resizes). Default: none, false.
class I3DFeatureSet : public Interface
{
    VRIX_TYPE(I3DFeatureSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool collectPoints(KitVector<FeaturePoint3D>&) { return false; }

protected:
    using Interface::Interface;
};
class BaseDataSet;
class StoragePath;
class ImageTargetHandle;
class ObjectTargetHandle;

// Loading and unloading a data set, and the slot it has in the node that
// made it. The operations answer false (null) unless the data set offers
// them.
class IDataSet : public Interface
{
    VRIX_TYPE(IDataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool load(const StoragePath&) { return false; }
    virtual bool unload() { return false; }
    virtual BaseDataSet* getDataSet() { return nullptr; }
    int32_t slotIndex() const { return m_Slot; }
    void setSlotIndex(int32_t slot) { m_Slot = slot; }

protected:
    using Interface::Interface;

private:
    int32_t m_Slot = 0;
};

// A data set's image targets by index (null outside the list).
class IImageTargetDataSet : public Interface
{
    VRIX_TYPE(IImageTargetDataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t getImageTargetCount() { return 0; }
    virtual ImageTargetHandle* getImageTarget(int32_t) { return nullptr; }

protected:
    using Interface::Interface;
};

// A data set's object and cylinder targets by index (null outside the list).
class IObjectTargetDataSet : public Interface
{
    VRIX_TYPE(IObjectTargetDataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t getObjectTargetCount() { return 0; }
    virtual ObjectTargetHandle* getObjectTarget(int32_t) { return nullptr; }

protected:
    using Interface::Interface;
};
class MultiTargetHandle;
class ImageTargetButtonsHandle;

// A data set's multi targets: by index, made and destroyed.
class IMultiTargetDataSet : public Interface
{
    VRIX_TYPE(IMultiTargetDataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t getMultiTargetCount() { return 0; }
    virtual MultiTargetHandle* getMultiTarget(int32_t) { return nullptr; }
    virtual MultiTargetHandle* createMultiTarget(const char*) { return nullptr; }
    virtual bool destroyMultiTarget(MultiTargetHandle*) { return false; }

protected:
    using Interface::Interface;
};

// The virtual buttons of a data set's image target i (null outside).
class IVirtualButtonDataSet : public Interface
{
    VRIX_TYPE(IVirtualButtonDataSet, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The count of image targets, whose buttons are listed by index.
    virtual int32_t getImageTargetCount() { return 0; }
    virtual ImageTargetButtonsHandle* getVirtualButtonList(int32_t) { return nullptr; }

protected:
    using Interface::Interface;
};
VRIX_INTERFACE_ID(IRenderer)

class KitByteArray;

// A motion model the trackers' results can be re-expressed through.
class IMotionModel : public Interface
{
    VRIX_TYPE(IMotionModel, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // Re-expresses what the model keeps of the target with the key by the
    // transform (a 3 x 3 rotation row by row, then a translation); false for
    // an unknown key.
    virtual bool transformTarget(const KitByteArray& key, const float transform[12]) = 0;

protected:
    using Interface::Interface;
};

// A tracker node started and stopped with its first and last tracking client
// (node handles). The tracker subsystems implement the operations.
class ITracker : public Interface
{
    VRIX_TYPE(ITracker, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool start() = 0;
    virtual bool stop() = 0;
    // Called when the node's first client activates it; the argument is null.
    virtual void activate(void* argument) = 0;
    // A tracker node with data sets: its working state, its data sets by
    // slot (made, activated, deactivated) and its timed targets. Nodes
    // without data sets keep the defaults (nothing done, false or null).
    virtual bool init() { return false; }
    virtual bool deinit() { return false; }
    virtual IDataSet* createDataSet(int32_t) { return nullptr; }
    virtual bool activateDataSet(IDataSet*) { return false; }
    virtual bool deactivateDataSet(IDataSet*) { return false; }
    virtual int32_t getActiveDataSetCount() { return 0; }
    // Retained under the node's lock: a deactivation on another thread
    // cannot free the answer while the caller holds it.
    virtual SmartPtr<IDataSet> getActiveDataSet(int32_t) { return SmartPtr<IDataSet>(); }
    // Identifier text, valid until and extension in nanoseconds.
    virtual bool setTimedTarget(const KitString&, int64_t, int64_t) { return false; }
    // A cloud recognition match without target data (a target the tracker
    // may hold by its id): its target id and recognition confidence. Trackers
    // without cloud targets ignore it.
    virtual bool addCloudMatch(const KitString&, uint8_t) { return false; }

protected:
    using Interface::Interface;
};
}
