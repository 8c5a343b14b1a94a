#include "Runtime/Shaders/FastPropertyName.h"

#include <zlib.h>

#include <cstring>
#include <map>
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
// Open addressing over a power-of-two table; 28-bit hashes leave the all-ones
// key free to mark an empty slot.
class PropertyNameHashTable
{
public:
    PropertyNameHashTable() : m_Slots(kMemShader) {}

    // Texts sharing a hash: the one sorting last keeps the slot.
    void Insert(uint32_t hash, int32_t id, const char* text)
    {
        if ((m_Count + 1) * 2 > m_Slots.size())
            Grow();
        Slot& slot = FindSlot(hash);
        if (slot.hash == kEmpty)
        {
            slot = Slot{hash, id, text};
            ++m_Count;
        }
        else if (std::strcmp(text, slot.text) > 0)
        {
            slot.id = id;
            slot.text = text;
        }
    }
    int32_t Find(uint32_t hash) const
    {
        if (m_Slots.size() == 0)
            return -1;
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask)
        {
            const Slot& slot = m_Slots[i];
            if (slot.hash == hash)
                return slot.id;
            if (slot.hash == kEmpty)
                return -1;
        }
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot
    {
        uint32_t hash;
        int32_t id;
        const char* text;
    };

    Slot& FindSlot(uint32_t hash)
    {
        const size_t mask = m_Slots.size() - 1;
        size_t i = hash & mask;
        while (m_Slots[i].hash != kEmpty && m_Slots[i].hash != hash)
            i = (i + 1) & mask;
        return m_Slots[i];
    }
    void Grow()
    {
        dynamic_array<Slot> old(kMemShader);
        old.swap(m_Slots);
        const size_t capacity = old.size() == 0 ? 64 : old.size() * 2;
        m_Slots.resize_initialized(capacity, Slot{kEmpty, -1, nullptr});
        for (const Slot& slot : old)
            if (slot.hash != kEmpty)
                FindSlot(slot.hash) = slot;
    }

    dynamic_array<Slot> m_Slots;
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
PropertyNameRegistry* g_Registry;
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
    PropertyNameRegistry& registry = *g_Registry;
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
        if (g_Registry != nullptr)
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
    return g_Registry != nullptr ? InternLocked(text) : -1;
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
        if (g_Registry != nullptr && static_cast<size_t>(index) < g_Registry->sequential.size())
            name = g_Registry->sequential[static_cast<size_t>(index)];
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
    if (g_Registry != nullptr)
        return;
    g_Registry = new (NewWithLabel(sizeof(PropertyNameRegistry), kMemShader, true, 16, "", __LINE__))
        PropertyNameRegistry();
    for (int32_t i = 0; i < g_PendingCount; ++i)
        *g_PendingNames[i].target = InternLocked(g_PendingNames[i].name);
}

void CleanupPropertyNames(void*)
{
    {
        RegistryLock lock;
        if (g_Registry != nullptr)
        {
            // The map owns every copy; the list and the hash table only point at them.
            for (const auto& entry : g_Registry->names)
                FreeWithLabel(const_cast<char*>(entry.first), kMemShader);
            g_Registry->~PropertyNameRegistry();
            FreeWithLabel(g_Registry, kMemShader);
            g_Registry = nullptr;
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
    RegistryLock lock;
    return g_Registry != nullptr ? g_Registry->hashes.Find(hash) : -1;
}

bool FastPropertyName::IsRegistryInitialized()
{
    RegistryLock lock;
    return g_Registry != nullptr;
}

int FastPropertyName::GetPendingCount()
{
    RegistryLock lock;
    return g_PendingCount;
}

int FastPropertyName::GetSequentialNameCount()
{
    RegistryLock lock;
    return g_Registry != nullptr ? static_cast<int>(g_Registry->sequential.size()) : 0;
}

int FastPropertyName::GetRegisteredNameCount()
{
    RegistryLock lock;
    return g_Registry != nullptr ? static_cast<int>(g_Registry->names.size()) : 0;
}
