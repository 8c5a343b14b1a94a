#include "Tracking/Graph/Attribute.h"

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(Attribute, "Attribute")
VRIX_DEFINE_TYPE(BaseAttribute, "BaseAttribute")
VRIX_DEFINE_TYPE(AttributeBLOB, "AttributeBLOB")
VRIX_DEFINE_TYPE(AttributeBoolean, "AttributeBoolean")
VRIX_DEFINE_TYPE(AttributeImage, "AttributeImage")
VRIX_DEFINE_TYPE(AttributePose, "AttributePose")
VRIX_DEFINE_TYPE(AttributeString, "AttributeString")
VRIX_DEFINE_TYPE(AttributeVec2F, "AttributeVec2F")
VRIX_DEFINE_TYPE(AttributeVec3F, "AttributeVec3F")
VRIX_DEFINE_TYPE(AttributeVec4F, "AttributeVec4F")
VRIX_DEFINE_TYPE(AttributeVec8F, "AttributeVec8F")
VRIX_DEFINE_TYPE(AttributePointCorrespondences, "AttributePointCorrespondences")

// ---- Attribute -----------------------------------------------------------------

void Attribute::lockVersion()
{
    KitLockGuard<KitMutex> guard(m_VersionLock);
    ++m_Version;
}

void Attribute::unlockVersion()
{
    KitLockGuard<KitMutex> guard(m_VersionLock);
    --m_Version;
}

int32_t Attribute::version()
{
    KitLockGuard<KitMutex> guard(m_VersionLock);
    return m_Version;
}

// ---- BaseAttribute ---------------------------------------------------------------

BaseAttribute::BaseAttribute(AttributePool* pool, int32_t pooled)
    : m_Pool(pool), m_Pooled(pooled), m_PoolState(pool != nullptr && pooled != 0 ? kPoolFresh : kPoolDetached)
{
}

BaseAttribute::~BaseAttribute() = default;

bool BaseAttribute::recycle()
{
    // The claim comes first: once it is made, a clear leaves the attribute to
    // this release and the pool stays until the release has left it; a clear
    // that came first made it detached, and the caller deletes it.
    int32_t expected = kPoolHeld;
    if (!m_PoolState.compare_exchange_strong(expected, kPoolReturning, std::memory_order_acq_rel))
        return false;
    AttributePool* owner = m_Pool.load(std::memory_order_acquire);
    if (owner == nullptr)
        return false;
    return owner->release(this);
}

int32_t BaseAttribute::retain()
{
    // Only the first hold after acquire changes the state; a clear or the
    // pool's destruction settles a fresh attribute by the same exchange.
    if (m_PoolState.load(std::memory_order_relaxed) == kPoolFresh)
    {
        int32_t expected = kPoolFresh;
        m_PoolState.compare_exchange_strong(expected, kPoolHeld, std::memory_order_acq_rel);
    }
    return KitRefCounted::retain();
}

void BaseAttribute::detachFromPool()
{
    m_Pooled.store(0, std::memory_order_release);
    m_Pool.store(nullptr, std::memory_order_release);
    m_PoolState.store(kPoolDetached, std::memory_order_release);
}

void BaseAttribute::reset()
{
    m_DataTime = KitTimestamp();
    m_AuxTime = KitTimestamp();
    m_CreationTime = KitTimestamp();
    m_Parent.reset();
    // Emptied by length: a recycled attribute's names are cleared on every
    // acquire, where a text's length scan is a measurable share.
    m_Note.assign("", 0);
}

KitString BaseAttribute::toString() const
{
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "'%s' from '%s', %.3f -> %.3f, %llu", m_Name.c_str(),
                  m_Source.c_str(), m_DataTime.secondsSinceLoad(), m_CreationTime.secondsSinceLoad(),
                  static_cast<unsigned long long>(sequence()));
    return KitString(buffer);
}

KitString BaseAttribute::typedString(const char* format, ...) const
{
    char typed[384];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(typed, sizeof(typed), format, arguments);
    va_end(arguments);
    return KitString(typed);
}

// ---- typed attributes ---------------------------------------------------------------

KitString AttributeBLOB::toString() const
{
    return typedString("BLOB (%s)", BaseAttribute::toString().c_str());
}

void AttributeBLOB::setReleaseHook(BlobReleaser* releaser)
{
    KitLockGuard<KitMutex> guard(m_Mutex);
    m_Releaser = releaser;
}

void AttributeBLOB::reset()
{
    {
        KitLockGuard<KitMutex> guard(m_Mutex);
        if (m_Releaser != nullptr)
            m_Releaser->releaseBlob(this);
        m_Payload = nullptr;
        m_Releaser = nullptr;
    }
    BaseAttribute::reset();
}

KitString AttributeBoolean::toString() const
{
    return typedString("Boolean [%s] (%s)", m_Value ? "true" : "false", BaseAttribute::toString().c_str());
}

void AttributeBoolean::reset()
{
    m_Value = false;
    BaseAttribute::reset();
}

KitString AttributeImage::toString() const
{
    const KitString base = BaseAttribute::toString();
    if (!m_Image)
        return typedString("Image [] (%s)", base.c_str());
    return typedString("Image [%d x %d : %s] (%s)", m_Image->width(), m_Image->height(),
                       KitPixelFormatName(m_Image->format()), base.c_str());
}

void AttributeImage::reset()
{
    m_Image.reset();
    BaseAttribute::reset();
}

AttributePose::AttributePose(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled)
{
    static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    setPose(identity);
    m_Values[0] = m_Values[1] = m_Values[2] = -1.0f;
}

void AttributePose::setPose(const float pose[12])
{
    for (int i = 0; i < 12; ++i)
        m_Pose[i] = pose[i];
}

void AttributePose::reset()
{
    m_Flags = 0;
    m_Key.clear();
    m_Values[0] = m_Values[1] = m_Values[2] = -1.0f;
    BaseAttribute::reset();
}

KitString AttributePose::toString() const
{
    // Each row: the rotation row, then that translation component.
    const float* p = m_Pose;
    return typedString("Pose [%f %f %f %f; %f %f %f %f; %f %f %f %f] (%s)", p[0], p[1], p[2], p[9], p[3], p[4],
                       p[5], p[10], p[6], p[7], p[8], p[11], BaseAttribute::toString().c_str());
}

KitString AttributeString::toString() const
{
    return typedString("String [%s] (%s)", m_Value.c_str(), BaseAttribute::toString().c_str());
}

KitString AttributeVec2F::toString() const
{
    return typedString("Vec2F [%f %f] (%s)", m_Values[0], m_Values[1], BaseAttribute::toString().c_str());
}

KitString AttributeVec3F::toString() const
{
    return typedString("Vec3F [%f %f %f] (%s)", m_Values[0], m_Values[1], m_Values[2],
                       BaseAttribute::toString().c_str());
}

KitString AttributeVec4F::toString() const
{
    return typedString("Vec4F [%f %f %f %f] (%s)", m_Values[0], m_Values[1], m_Values[2], m_Values[3],
                       BaseAttribute::toString().c_str());
}

KitString AttributeVec8F::toString() const
{
    const float* v = m_Values;
    return typedString("Vec8F [%f %f %f %f %f %f %f %f] (%s)", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                       BaseAttribute::toString().c_str());
}

KitString AttributePointCorrespondences::toString() const
{
    return typedString("PointCorrespondences (%d correspondence points) (%s)", static_cast<int>(m_Records.size()),
                       BaseAttribute::toString().c_str());
}

void AttributePointCorrespondences::reset()
{
    m_Records.reserve(0);
    BaseAttribute::reset();
}

// ---- AttributePool -----------------------------------------------------------------

struct AttributePoolEntry
{
    TypeId type;
    AttributeFactory* factory;
    KitVector<BaseAttribute*> free;
    // Unordered: an attribute leaves it by swapping with the last one.
    KitVector<BaseAttribute*> inUse;
};

// The last one takes its place: the list is unordered.
bool AttributePool::takeFromSlot(KitVector<BaseAttribute*>& list, BaseAttribute* attribute)
{
    const int64_t slot = attribute->m_PoolSlot;
    if (slot < 0 || static_cast<uint64_t>(slot) >= list.size() || list[static_cast<uint64_t>(slot)] != attribute)
        return false;
    BaseAttribute* last = list.back();
    list[static_cast<uint64_t>(slot)] = last;
    last->m_PoolSlot = slot;
    list.erase(list.size() - 1);
    attribute->m_PoolSlot = -1;
    return true;
}

AttributePool::~AttributePool()
{
    clear();
    KitVector<BaseAttribute*> dead;
    m_Lock.lock();
    detachAll(m_LeftBehind, &dead);
    // Releases that claimed an attribute before the clear still hold this
    // pool's address: wait until the last of them has left the lock.
    while (m_Returning > 0)
    {
        m_Lock.unlock();
        std::this_thread::yield();
        m_Lock.lock();
    }
    m_Lock.unlock();
    for (BaseAttribute* attribute : dead)
        delete attribute;
}

AttributePool::Entry* AttributePool::findEntry(TypeId type) const
{
    for (Entry* entry : m_Entries)
    {
        if (entry->type == type)
            return entry;
    }
    return nullptr;
}

bool AttributePool::registerFactory(AttributeFactory* factory)
{
    if (factory == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    if (findEntry(factory->typeName()) != nullptr)
    {
        delete factory;
        return false;
    }
    m_Entries.pushBack(new Entry{factory->typeName(), factory, {}, {}});
    return true;
}

BaseAttribute* AttributePool::acquire(TypeId type)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    Entry* entry = findEntry(type);
    if (entry == nullptr)
        return nullptr;
    BaseAttribute* attribute = nullptr;
    if (!entry->free.empty())
    {
        attribute = entry->free.back();
        entry->free.erase(entry->free.size() - 1);
    }
    if (attribute == nullptr)
    {
        attribute = entry->factory->create(this, 1);
        if (attribute == nullptr)
            return nullptr;
    }
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setAuxTime(KitTimestamp());
    attribute->setParent(nullptr);
    attribute->m_Name.assign("", 0);
    attribute->m_Source.assign("", 0);
    const uint64_t slot = entry->inUse.size();
    if (entry->inUse.pushBack(attribute))
    {
        attribute->m_PoolEntry = entry;
        attribute->m_PoolSlot = static_cast<int64_t>(slot);
        attribute->m_PoolState.store(BaseAttribute::kPoolFresh, std::memory_order_release);
    }
    else
    {
        // Not tracked, so the pool could not take it back: make it plain.
        attribute->m_PoolEntry = nullptr;
        attribute->m_PoolSlot = -1;
        attribute->detachFromPool();
    }
    return attribute;
}

bool AttributePool::release(BaseAttribute* attribute)
{
    // Reset before the lock, in one section: the claim made the attribute
    // this release's alone, and a clear or the pool's destruction meanwhile
    // counts it among the returning ones, so the pool stays until the
    // section below has settled it.
    attribute->reset();
    KitLockGuard<KitMutex> guard(m_Lock);
    // A clear came between the claim and this lock and counted this
    // release: the attribute is the releaser's to delete.
    if (attribute->m_PoolState.load(std::memory_order_acquire) == BaseAttribute::kPoolCleared)
    {
        --m_Returning;
        attribute->detachFromPool();
        return false;
    }
    Entry* entry = attribute->m_PoolEntry;
    // The slot proves the attribute is in this list (an entry's in-use
    // list, or with no entry the list a clear left behind).
    KitVector<BaseAttribute*>& list = entry != nullptr ? entry->inUse : m_LeftBehind;
    if (!takeFromSlot(list, attribute))
    {
        attribute->detachFromPool();
        return false;
    }
    attribute->m_PoolEntry = nullptr;
    // Left behind by a clear: its entry is gone, so it is deleted.
    if (entry == nullptr || !entry->free.pushBack(attribute))
    {
        attribute->detachFromPool();
        return false;
    }
    attribute->m_PoolState.store(BaseAttribute::kPoolIdle, std::memory_order_release);
    return true;
}

void AttributePool::detachAll(KitVector<BaseAttribute*>& list, KitVector<BaseAttribute*>* dead)
{
    KitVector<BaseAttribute*> kept;
    for (BaseAttribute* attribute : list)
    {
        attribute->m_PoolEntry = nullptr;
        attribute->m_PoolSlot = -1;
        int32_t state = attribute->m_PoolState.load(std::memory_order_acquire);
        for (;;)
        {
            if (state == BaseAttribute::kPoolHeld)
            {
                // Its holders delete it when they let go, so nothing may be
                // written to it once the exchange has made it theirs: the
                // flag goes first (harmless should the exchange fail, since
                // the attribute is then cleared or detached anyway), and the
                // pool pointer stays (read only after a claim, which a
                // detached attribute can no longer make; `pool()` answers
                // null for it).
                attribute->m_Pooled.store(0, std::memory_order_release);
                if (!attribute->m_PoolState.compare_exchange_weak(state, BaseAttribute::kPoolDetached,
                                                                  std::memory_order_acq_rel))
                    continue;
            }
            else if (state == BaseAttribute::kPoolReturning)
            {
                // Claimed by a last release waiting for this lock: the
                // releaser deletes it, and the pool stays until it has.
                attribute->m_PoolState.store(BaseAttribute::kPoolCleared, std::memory_order_release);
                ++m_Returning;
            }
            else if (state == BaseAttribute::kPoolFresh)
            {
                if (dead != nullptr)
                {
                    if (!attribute->m_PoolState.compare_exchange_weak(state, BaseAttribute::kPoolDetached,
                                                                      std::memory_order_acq_rel))
                        continue;
                    dead->pushBack(attribute);
                }
                else
                {
                    // A holder may still come: the pool keeps it (a first
                    // hold and its last release go on as for any attribute).
                    attribute->m_Pooled.store(0, std::memory_order_release);
                    attribute->m_PoolSlot = static_cast<int64_t>(kept.size());
                    kept.pushBack(attribute);
                }
            }
            // Anything else was detached by its own caller: nothing to do.
            break;
        }
    }
    list.swap(kept);
}

void AttributePool::clear()
{
    KitVector<BaseAttribute*> idle;
    KitVector<Entry*> entries;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        entries.swap(m_Entries);
        // Those an earlier clear left behind and someone has held since.
        KitVector<BaseAttribute*> leftBehind;
        leftBehind.swap(m_LeftBehind);
        detachAll(leftBehind, nullptr);
        for (Entry* entry : entries)
        {
            detachAll(entry->inUse, nullptr);
            for (BaseAttribute* attribute : entry->inUse)
            {
                attribute->m_PoolSlot = static_cast<int64_t>(leftBehind.size());
                leftBehind.pushBack(attribute);
            }
            for (BaseAttribute* attribute : entry->free)
            {
                attribute->detachFromPool();
                idle.pushBack(attribute);
            }
        }
        m_LeftBehind.swap(leftBehind);
    }
    // Outside the lock: deleting an attribute releases its parent, which may
    // come back to this pool.
    for (BaseAttribute* attribute : idle)
        delete attribute;
    for (Entry* entry : entries)
    {
        delete entry->factory;
        delete entry;
    }
}

int32_t RegisterAttributeFactories(AttributePool& pool)
{
    AttributeFactory* factories[] = {
        new TypedAttributeFactory<AttributeBLOB>(),
        new TypedAttributeFactory<AttributeBoolean>(),
        new TypedAttributeFactory<AttributeImage>(),
        new TypedAttributeFactory<AttributeBitMask>(),
        new TypedAttributeFactory<AttributePose>(),
        new TypedAttributeFactory<AttributeString>(),
        new TypedAttributeFactory<AttributeVec2F>(),
        new TypedAttributeFactory<AttributeVec3F>(),
        new TypedAttributeFactory<AttributeVec4F>(),
        new TypedAttributeFactory<AttributeVec8F>(),
        new TypedAttributeFactory<AttributeVecVec2F>(),
        new TypedAttributeFactory<AttributeVecVec3F>(),
        new TypedAttributeFactory<AttributePointCorrespondences>(),
        new TypedAttributeFactory<AttributeCameraFrame>(),
        new TypedAttributeFactory<AttributeSmartPtr>(),
        new TypedAttributeFactory<AttributeMesh>(),
    };
    int32_t registered = 0;
    for (AttributeFactory* factory : factories)
        registered += pool.registerFactory(factory) ? 1 : 0;
    return registered;
}
}
