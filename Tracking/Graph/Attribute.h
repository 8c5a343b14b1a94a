#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/KitType.h"

namespace VRIX
{
class AttributePool;
struct AttributePoolEntry;

// Root of everything nodes publish into a graph's store. Attributes are not
// Objects: their test is true for "Attribute" and "BaseType" only.
//
// The version counter is a pin: while it is 1 or more the store does not
// purge the attribute by its sequence rule. It has its own lock.
class Attribute : public KitRefCounted, public BaseType
{
    VRIX_TYPE(Attribute, BaseType)

public:
    Attribute() = default;

    void lockVersion();
    void unlockVersion();
    int32_t version();

    // 0 until published; the store gives it.
    uint64_t sequence() const { return m_Sequence; }
    void setSequence(uint64_t sequence) { m_Sequence = sequence; }

private:
    int32_t m_Version = 0;
    KitMutex m_VersionLock;
    uint64_t m_Sequence = 0;
};

// The common body of every typed attribute: names, times, parent, pooling.
// Fields other than the version are written by the producer before it
// publishes and only read afterwards.
class BaseAttribute : public Attribute
{
    VRIX_TYPE(BaseAttribute, Attribute)

public:
    BaseAttribute(AttributePool* pool, int32_t pooled);
    ~BaseAttribute() override;

    // A pooled attribute goes back to its pool instead of being deleted.
    bool recycle() override;
    // The first hold after acquire makes the attribute its holders' to let go.
    int32_t retain() override;

    const KitString& name() const { return m_Name; }
    const KitString& source() const { return m_Source; }
    const KitString& note() const { return m_Note; }
    KitTimestamp dataTime() const { return m_DataTime; }
    KitTimestamp publishTime() const { return m_PublishTime; }
    KitTimestamp auxTime() const { return m_AuxTime; }
    KitTimestamp duration() const { return m_Duration; }
    bool hasDuration() const { return m_HasDuration != 0; }
    BaseAttribute* parent() const { return m_Parent.get(); }

    // "'name' from 'source', data -> creation, sequence" (times in seconds
    // since the kit was loaded), cut at 255 characters.
    virtual KitString toString() const;

    void setName(const char* text) { m_Name = text; }
    void setSource(const char* text) { m_Source = text; }
    void setNote(const char* text) { m_Note = text; }
    void setDataTime(KitTimestamp time) { m_DataTime = time; }
    void setPublishTime(KitTimestamp time) { m_PublishTime = time; }
    // The third time: the store's purge keeps an attribute at least this long
    // after its creation.
    void setAuxTime(KitTimestamp time) { m_AuxTime = time; }
    // The span the data is valid for (the store drops the attribute once it
    // has passed); also sets the duration flag, which reset leaves set.
    void setDuration(KitTimestamp duration)
    {
        m_Duration = duration;
        m_HasDuration = 1;
    }
    void setParent(BaseAttribute* parent) { m_Parent = parent; }
    void detachFromPool();
    void setCreationTime(KitTimestamp time) { m_CreationTime = time; }
    KitTimestamp creationTime() const { return m_CreationTime; }

    // Clears data time, third time, creation time, parent and note; leaves
    // name, source name, publish time, duration and the sequence as they are.
    // Typed attributes clear their value first.
    virtual void reset();

    // Null once the attribute is plain (detached by a clear or by its pool's
    // destruction, which leave the pointer itself alone).
    AttributePool* pool() const
    {
        return m_PoolState.load(std::memory_order_acquire) == kPoolDetached ? nullptr
                                                                              : m_Pool.load(std::memory_order_acquire);
    }
    bool isPooled() const { return m_Pooled.load(std::memory_order_acquire) != 0; }

protected:
    // The typed form: "<type text> (<base form>)", cut at 383 characters.
    KitString typedString(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    // Written by the pool's clear while holders may release: atomic.
    std::atomic<AttributePool*> m_Pool;
    std::atomic<int32_t> m_Pooled;
    KitString m_Name;
    KitString m_Source;
    KitString m_Note;
    KitTimestamp m_DataTime;
    KitTimestamp m_PublishTime;
    KitTimestamp m_AuxTime;
    KitTimestamp m_Duration;
    KitTimestamp m_CreationTime;
    int32_t m_HasDuration = 0;
    SmartPtr<BaseAttribute> m_Parent;
    // Who deletes the attribute, settled by compare-and-swap between the pool
    // (clear, destruction), the first hold and the last release; see
    // AttributePool.
    enum PoolState : int32_t
    {
        kPoolIdle,       // in a free list: the pool's
        kPoolFresh,      // acquired, never held: the pool's, until a first hold
        kPoolHeld,       // held since acquire: its holders', back to the pool at the last release
        kPoolReturning,  // a last release is on its way into the pool
        kPoolCleared,    // returning, and a clear took its place: the releaser deletes it
        kPoolDetached,   // a plain attribute: its holders delete it
    };
    std::atomic<int32_t> m_PoolState;
    // The entry and the place in its in-use list (or, with no entry, in the
    // pool's list of attributes a clear left behind) where the attribute
    // sits, -1 when in neither, so the pool takes it back in constant time.
    // Under the pool's lock.
    AttributePoolEntry* m_PoolEntry = nullptr;
    int64_t m_PoolSlot = -1;
    friend class AttributePool;
};

// ---- the typed attributes ----------------------------------------------------

class AttributeBLOB;

// Told when a BLOB attribute is reset, so the payload's owner can let go.
class BlobReleaser
{
public:
    virtual void releaseBlob(AttributeBLOB* attribute) = 0;

protected:
    ~BlobReleaser() = default;
};

class AttributeBLOB : public BaseAttribute
{
    VRIX_TYPE(AttributeBLOB, BaseAttribute)

public:
    AttributeBLOB(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    // Under the mutex: the releaser (if any) is told once, then payload and
    // releaser are cleared.
    void reset() override;
    void* getData() const { return m_Payload; }
    // Stores the pointer only: the block stays its owner's.
    void setData(void* data) { m_Payload = data; }
    void setReleaseHook(BlobReleaser* releaser);

private:
    void* m_Payload = nullptr;
    BlobReleaser* m_Releaser = nullptr;
    KitMutex m_Mutex;
};

class AttributeBoolean : public BaseAttribute
{
    VRIX_TYPE(AttributeBoolean, BaseAttribute)

public:
    AttributeBoolean(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    void reset() override;
    bool get() const { return m_Value; }
    void set(bool value) { m_Value = value; }

private:
    bool m_Value = false;
};

class AttributeImage : public BaseAttribute
{
    VRIX_TYPE(AttributeImage, BaseAttribute)

public:
    AttributeImage(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    void reset() override;
    // The held reference (not retained for the caller).
    SharedImage* getImage() const { return m_Image.get(); }
    // The same image again changes nothing; else the new one is retained
    // before the old one is released.
    void setImage(SharedImage* image) { m_Image = image; }

private:
    SmartPtr<SharedImage> m_Image;
};

class AttributePose : public BaseAttribute
{
    VRIX_TYPE(AttributePose, BaseAttribute)

public:
    AttributePose(AttributePool* pool, int32_t pooled);
    KitString toString() const override;
    // Flags 0, payload emptied, the three auxiliaries -1; the pose itself stays.
    void reset() override;
    // 3 x 3 rotation row by row, then the translation.
    void setPose(const float pose[12]);
    const float* pose() const { return m_Pose; }
    void setFlags(uint32_t flags) { m_Flags = flags; }
    void addFlags(uint32_t flags) { m_Flags |= flags; }
    // True when any of the given bits is set.
    bool hasFlags(uint32_t mask) const { return (m_Flags & mask) != 0; }
    uint32_t flags() const { return m_Flags; }
    // The payload (the target's key for the motion models), copied.
    void setPayload(const KitByteArray& payload) { m_Key = payload; }
    const KitByteArray& payload() const { return m_Key; }
    float getAuxiliary1() const { return m_Values[0]; }
    void setAuxiliary1(float value) { m_Values[0] = value; }
    float getAuxiliary2() const { return m_Values[1]; }
    void setAuxiliary2(float value) { m_Values[1] = value; }
    float getAuxiliary3() const { return m_Values[2]; }
    void setAuxiliary3(float value) { m_Values[2] = value; }

private:
    float m_Pose[12];
    uint32_t m_Flags = 0;
    float m_Values[3];
    KitByteArray m_Key;
};

// A recycled string attribute keeps its text until it is set again.
class AttributeString : public BaseAttribute
{
    VRIX_TYPE(AttributeString, BaseAttribute)

public:
    AttributeString(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    const KitString& getText() const { return m_Value; }
    void setText(const KitString& value) { m_Value = value; }

private:
    KitString m_Value;
};

// N floats, all 0 after reset.
template<int N>
class AttributeVecF : public BaseAttribute
{
public:
    AttributeVecF(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    void reset() override
    {
        for (float& v : m_Values)
            v = 0.0f;
        BaseAttribute::reset();
    }
    const float* get() const { return m_Values; }
    void set(const float* values)
    {
        for (int i = 0; i < N; ++i)
            m_Values[i] = values[i];
    }

protected:
    float m_Values[N] = {};
};

class AttributeVec2F : public AttributeVecF<2>
{
    VRIX_TYPE(AttributeVec2F, BaseAttribute)

public:
    using AttributeVecF::AttributeVecF;
    KitString toString() const override;
};

class AttributeVec3F : public AttributeVecF<3>
{
    VRIX_TYPE(AttributeVec3F, BaseAttribute)

public:
    using AttributeVecF::AttributeVecF;
    KitString toString() const override;
};

class AttributeVec4F : public AttributeVecF<4>
{
    VRIX_TYPE(AttributeVec4F, BaseAttribute)

public:
    using AttributeVecF::AttributeVecF;
    KitString toString() const override;
};

class AttributeVec8F : public AttributeVecF<8>
{
    VRIX_TYPE(AttributeVec8F, BaseAttribute)

public:
    using AttributeVecF::AttributeVecF;
    KitString toString() const override;
};

// One 2D-3D correspondence: five floats and an optional related object
// (copies retain it).
struct PointCorrespondence
{
    float values[5] = {};
    SmartPtr<KitRefCounted> related;
};

class AttributePointCorrespondences : public BaseAttribute
{
    VRIX_TYPE(AttributePointCorrespondences, BaseAttribute)

public:
    AttributePointCorrespondences(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    // Every record's reference released, the list emptied (storage kept).
    void reset() override;
    const KitVector<PointCorrespondence>& get() const { return m_Records; }
    void set(const KitVector<PointCorrespondence>& records) { m_Records.assign(records); }

private:
    KitVector<PointCorrespondence> m_Records;
};

// ---- factories and the pool ----------------------------------------------------

// Makes attributes of one class for a pool: stateless, one instance per
// class, owned by the pool that accepted it.
class AttributeFactory
{
public:
    virtual ~AttributeFactory() = default;
    // A new attribute (count 0) that returns to the pool when pooled, or null.
    virtual BaseAttribute* create(AttributePool* pool, int32_t pooled) = 0;
    // The class's type-name text itself (its address is the type id).
    virtual TypeId typeName() const = 0;
};

template<class T>
class TypedAttributeFactory final : public AttributeFactory
{
public:
    BaseAttribute* create(AttributePool* pool, int32_t pooled) override { return new T(pool, pooled); }
    TypeId typeName() const override { return T::typeId(); }
};

// Per-type free lists of reset attributes, so a running graph allocates
// attributes only while the pool warms up. The lists hold plain pointers: an
// attribute in the free list has count 0, one in the in-use list the
// references its holders gave it. One lock guards everything; reset runs
// outside it.
//
// Exactly one party deletes each attribute. Its pool state says which: the
// pool deletes the idle ones and, at its destruction, those never held; a
// first hold (retain) turns a fresh attribute into a held one; a last release
// claims a held one (held -> returning) before it touches the pool, and a
// clear detaches a held one (held -> detached) so its holders delete it. A
// clear that meets a returning attribute leaves it to its releaser and waits,
// at the pool's destruction, until every releaser it counted has left.
class AttributePool
{
public:
    AttributePool() = default;
    // Clears, deletes the attributes acquired and never held, and waits for
    // last releases still inside the pool.
    ~AttributePool();
    AttributePool(const AttributePool&) = delete;
    AttributePool& operator=(const AttributePool&) = delete;

    // Takes ownership of the factory; false (and the factory deleted) for null
    // or when a factory of that type id exists.
    bool registerFactory(AttributeFactory* factory);
    // An attribute ready to fill (count 0, creation time now, lifetime 0, no
    // parent, names empty), or null when the type is unknown or the factory
    // fails. The free list is used last in, first out. The attribute is the
    // pool's until it is first held: hold it (or publish it) before the pool
    // is destroyed, or leave it to the pool.
    BaseAttribute* acquire(TypeId type);
    template<class T>
    T* acquire()
    {
        return static_cast<T*>(acquire(T::typeId()));
    }
    // From an attribute's recycle: true when the pool took it back.
    bool release(BaseAttribute* attribute);
    // Detaches every held attribute, deletes the idle ones and the factories.
    // Attributes acquired and never held stay the pool's (their holders may
    // still come) until it is destroyed.
    void clear();

private:
    using Entry = AttributePoolEntry;
    Entry* findEntry(TypeId type) const;
    // Takes the attribute out of the list at its slot; false when the slot
    // does not hold it.
    static bool takeFromSlot(KitVector<BaseAttribute*>& list, BaseAttribute* attribute);
    // Settles who deletes each attribute of a list a clear empties (see the
    // class note); fresh ones go to the left-behind list, or to `dead` when
    // the pool is being destroyed.
    void detachAll(KitVector<BaseAttribute*>& list, KitVector<BaseAttribute*>* dead);

    KitVector<Entry*> m_Entries;
    // Attributes a clear found acquired and never held: the pool deletes them
    // at its destruction unless a holder came and let them go first.
    KitVector<BaseAttribute*> m_LeftBehind;
    // Last releases between their claim and their final section under the
    // lock: the pool is not destroyed while any is left.
    int64_t m_Returning = 0;
    // Guards everything above and the attributes' pool entries and slots.
    // Lock order: this lock is a leaf. Attributes' own locks (version, BLOB
    // mutex) are never taken while it is held, nor is another pool's lock:
    // reset and deleting an attribute (which releases its parent) run outside
    // it.
    mutable KitMutex m_Lock;
};

// Registers the attribute classes of the graph layer, in their fixed order;
// answers how many registrations succeeded.
int32_t RegisterAttributeFactories(AttributePool& pool);
}
