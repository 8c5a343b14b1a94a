#include "Runtime/Shaders/FastPropertyName.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
const char kNonInitName[] = "<noninit>";

struct PendingName
{
    int32_t* target;
    const char* name;
};

struct PropertyNameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
// Keys are the registry's own copies; nodes come from the global new operator.
typedef std::map<const char*, int32_t, PropertyNameLess> PropertyNameMap;
typedef dynamic_array<const char*> PropertyNameList;

// The hash of every interned text to its id, filled at interning: a look-up
// by hash costs one probe sequence instead of hashing every name again.
// Open addressing over a power-of-two table of 64-bit slots, the hash in the
// high half and the id in the low one; all ones marks an empty slot (28-bit
// hashes never fill the high half). Insertions hold the registry's lock;
// look-ups take none (animation bindings resolve names on the loader thread
// while the main thread interns): they read the published table and each
// slot with one atomic load. A table outgrown stays allocated until the
// registry is destroyed, as a look-up may still probe it; together the
// retired tables are smaller than the live one.
class PropertyNameHashTable
{
public:
    PropertyNameHashTable() = default;
    PropertyNameHashTable(const PropertyNameHashTable&) = delete;
    PropertyNameHashTable& operator=(const PropertyNameHashTable&) = delete;
    ~PropertyNameHashTable()
    {
        for (Table* table = m_Table.load(std::memory_order_relaxed); table != nullptr;)
        {
            Table* retired = table->retired;
            FreeWithLabel(table, kMemShader);
            table = retired;
        }
    }

    // Texts sharing a hash: the one sorting last keeps the slot. The
    // registry's lock is held.
    void Insert(uint32_t hash, int32_t id, const char* text)
    {
        Table* table = m_Table.load(std::memory_order_relaxed);
        if (table == nullptr || (m_Count + 1) * 2 > table->mask + 1)
            table = Grow(table);
        const size_t i = Probe(*table, hash);
        const uint64_t slot = table->Slots()[i].load(std::memory_order_relaxed);
        if (slot == kEmpty)
            ++m_Count;
        else if (std::strcmp(text, table->Texts()[i]) <= 0)
            return;
        table->Texts()[i] = text;
        table->Slots()[i].store(Pack(hash, id), std::memory_order_release);
    }
    int32_t Find(uint32_t hash) const
    {
        const Table* table = m_Table.load(std::memory_order_acquire);
        if (table == nullptr)
            return -1;
        const std::atomic<uint64_t>* slots = table->Slots();
        for (size_t i = hash & table->mask;; i = (i + 1) & table->mask)
        {
            const uint64_t slot = slots[i].load(std::memory_order_acquire);
            if (slot == kEmpty)
                return -1;
            if (static_cast<uint32_t>(slot >> 32) == hash)
                return static_cast<int32_t>(static_cast<uint32_t>(slot));
        }
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    // One allocation: the header, the slots, then the texts (the writer's).
    struct Table
    {
        size_t mask;
        Table* retired;
        std::atomic<uint64_t>* Slots() { return reinterpret_cast<std::atomic<uint64_t>*>(this + 1); }
        const std::atomic<uint64_t>* Slots() const
        {
            return reinterpret_cast<const std::atomic<uint64_t>*>(this + 1);
        }
        const char** Texts() { return reinterpret_cast<const char**>(Slots() + mask + 1); }
    };
    static_assert(sizeof(Table) % alignof(std::atomic<uint64_t>) == 0, "slots follow the header");

    static uint64_t Pack(uint32_t hash, int32_t id)
    {
        return static_cast<uint64_t>(hash) << 32 | static_cast<uint32_t>(id);
    }
    // The slot of hash, or the empty one where it goes.
    static size_t Probe(Table& table, uint32_t hash)
    {
        size_t i = hash & table.mask;
        for (;;)
        {
            const uint64_t slot = table.Slots()[i].load(std::memory_order_relaxed);
            if (slot == kEmpty || static_cast<uint32_t>(slot >> 32) == hash)
                return i;
            i = (i + 1) & table.mask;
        }
    }
    Table* Grow(Table* old)
    {
        const size_t capacity = old == nullptr ? 64 : 2 * (old->mask + 1);
        const size_t bytes = sizeof(Table) + capacity * (sizeof(std::atomic<uint64_t>) + sizeof(const char*));
        Table* table = static_cast<Table*>(
            AllocateWithLabel(bytes, alignof(Table), kMemShader, kAllocateOptionNone, "", __LINE__));
        table->mask = capacity - 1;
        table->retired = old;
        for (size_t i = 0; i < capacity; ++i)
        {
            new (&table->Slots()[i]) std::atomic<uint64_t>(kEmpty);
            table->Texts()[i] = nullptr;
        }
        for (size_t k = 0; old != nullptr && k <= old->mask; ++k)
        {
            const uint64_t slot = old->Slots()[k].load(std::memory_order_relaxed);
            if (slot == kEmpty)
                continue;
            const size_t i = Probe(*table, static_cast<uint32_t>(slot >> 32));
            table->Slots()[i].store(slot, std::memory_order_relaxed);
            table->Texts()[i] = old->Texts()[k];
        }
        // Published whole: a look-up sees the filled table or the old one.
        m_Table.store(table, std::memory_order_release);
        return table;
    }

    std::atomic<Table*> m_Table{nullptr};
    size_t m_Count = 0;
};

struct PropertyNameRegistry
{
    PropertyNameMap names;
    PropertyNameList sequential{kMemDynamicArray};
    PropertyNameHashTable hashes;
    int32_t nextSequentialID = 0;
};

// Zero at program start: static initialisers of other files may queue before
// any constructor of this file runs.
PendingName g_PendingNames[FastPropertyName::kPendingQueueCapacity];
int32_t g_PendingCount;
PropertyNameRegistry* g_PropertyNames;
// The registry's hash table, for look-ups without the lock: published once
// the registry exists, withdrawn before it is destroyed (clean-up runs after
// the threads that look names up have stopped).
std::atomic<const PropertyNameHashTable*> g_HashLookup{nullptr};
// The registry's one lock: a leaf (see the header). Constant-initialised,
// usable by static initialisers of other files.
pthread_mutex_t g_RegistryMutex = PTHREAD_MUTEX_INITIALIZER;

class RegistryLock
{
public:
    RegistryLock() { pthread_mutex_lock(&g_RegistryMutex); }
    ~RegistryLock() { pthread_mutex_unlock(&g_RegistryMutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

InitCleanupRegistration g_PropertyNameRegistration(&InitializePropertyNames, &CleanupPropertyNames, 0);

int32_t TaggedID(uint32_t tag, int index)
{
    return static_cast<int32_t>(tag | static_cast<uint32_t>(index));
}

// The id of text; the registry exists and its lock is held.
int32_t InternLocked(const char* text)
{
    PropertyNameRegistry& registry = *g_PropertyNames;
    const PropertyNameMap::iterator found = registry.names.find(text);
    if (found != registry.names.end())
        return found->second;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(AllocateWithLabel(length + 1, 16, kMemShader, kAllocateOptionNone, "", __LINE__));
    std::memcpy(copy, text, length + 1);
    int builtin = -1;
    int32_t id;
    if (FindBuiltinVector(copy, builtin))
        id = TaggedID(FastPropertyName::kBuiltinVectorTag, builtin);
    else if (FindBuiltinMatrix(copy, builtin))
        id = TaggedID(FastPropertyName::kBuiltinMatrixTag, builtin);
    else if (FindBuiltinTexture(copy, builtin))
        id = TaggedID(FastPropertyName::kBuiltinTextureTag, builtin);
    else
    {
        id = registry.nextSequentialID++;
        registry.sequential.push_back(copy);
    }
    registry.names.insert(std::make_pair(static_cast<const char*>(copy), id));
    registry.hashes.Insert(GetPropertyNameHash(copy), id, copy);
    return id;
}
}

void FastPropertyName::Init(const char* text)
{
    if (text == nullptr)
        return;
    {
        RegistryLock lock;
        if (g_PropertyNames != nullptr)
        {
            index = InternLocked(text);
            return;
        }
        if (g_PendingCount < kPendingQueueCapacity)
        {
            g_PendingNames[g_PendingCount++] = PendingName{&index, text};
            return;
        }
    }
    // Writing past the queue would corrupt whatever follows it. Logged
    // outside the lock, which stays a leaf.
    LogMessageFormat(kLogModeFatal, "", __LINE__, 0,
                     "More than %d shader property names were requested before the property name registry was "
                     "initialized; '%s' is ignored",
                     static_cast<int>(kPendingQueueCapacity), text);
}

int32_t FastPropertyName::FromText(const char* text)
{
    if (text == nullptr)
        return -1;
    RegistryLock lock;
    return g_PropertyNames != nullptr ? InternLocked(text) : -1;
}

const char* FastPropertyName::GetName() const
{
    if (index == -1)
        return kNonInitName;
    const char* name = nullptr;
    switch (static_cast<uint32_t>(index) & kBuiltinTagMask)
    {
    case kBuiltinMatrixTag: name = GetBuiltinMatrixName(BuiltinIndex()); break;
    case kBuiltinTextureTag: name = GetBuiltinTextureName(BuiltinIndex()); break;
    case kBuiltinVectorTag: name = GetBuiltinVectorName(BuiltinIndex()); break;
    default:
    {
        RegistryLock lock;
        if (g_PropertyNames != nullptr && static_cast<size_t>(index) < g_PropertyNames->sequential.size())
            name = g_PropertyNames->sequential[static_cast<size_t>(index)];
        break;
    }
    }
    return name != nullptr ? name : kNonInitName;
}

template<class TransferFunction>
void FastPropertyName::Transfer(TransferFunction& transfer)
{
    std::string text;
    if constexpr (TransferFunction::IsWriting())
        text = GetName();
    transfer.Transfer(text, "name");
    if constexpr (TransferFunction::IsReading())
    {
        if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        {
            if (!transfer.DidReadLastProperty())
                return;
        }
        Init(text.c_str());
    }
}

INSTANTIATE_TEMPLATE_TRANSFER(FastPropertyName)

void InitializePropertyNames(void*)
{
    // Interning looks texts up in the built-in tables, so they come first.
    BuildBuiltinParamNameTables();
    RegistryLock lock;
    if (g_PropertyNames != nullptr)
        return;
    g_PropertyNames = new (NewWithLabel(sizeof(PropertyNameRegistry), kMemShader, true, 16, "", __LINE__))
        PropertyNameRegistry();
    for (int32_t i = 0; i < g_PendingCount; ++i)
        *g_PendingNames[i].target = InternLocked(g_PendingNames[i].name);
    g_HashLookup.store(&g_PropertyNames->hashes, std::memory_order_release);
}

void CleanupPropertyNames(void*)
{
    {
        RegistryLock lock;
        if (g_PropertyNames != nullptr)
        {
            g_HashLookup.store(nullptr, std::memory_order_release);
            // The map owns every copy; the list and the hash table only point at them.
            for (const auto& entry : g_PropertyNames->names)
                FreeWithLabel(const_cast<char*>(entry.first), kMemShader);
            g_PropertyNames->~PropertyNameRegistry();
            FreeWithLabel(g_PropertyNames, kMemShader);
            g_PropertyNames = nullptr;
        }
    }
    DestroyBuiltinParamNameTables();
}

uint32_t GetPropertyNameHash(const char* text)
{
    if (text == nullptr)
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* bytes = reinterpret_cast<const Bytef*>(text);
    for (size_t left = std::strlen(text); left > 0;)
    {
        const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(crc) & 0x0FFFFFFFu;
}

int32_t FindPropertyNameByHash(uint32_t hash)
{
    const PropertyNameHashTable* table = g_HashLookup.load(std::memory_order_acquire);
    return table != nullptr ? table->Find(hash) : -1;
}

bool FastPropertyName::IsRegistryInitialized()
{
    RegistryLock lock;
    return g_PropertyNames != nullptr;
}

int FastPropertyName::GetPendingCount()
{
    RegistryLock lock;
    return g_PendingCount;
}

int FastPropertyName::GetSequentialNameCount()
{
    RegistryLock lock;
    return g_PropertyNames != nullptr ? static_cast<int>(g_PropertyNames->sequential.size()) : 0;
}

int FastPropertyName::GetRegisteredNameCount()
{
    RegistryLock lock;
    return g_PropertyNames != nullptr ? static_cast<int>(g_PropertyNames->names.size()) : 0;
}
