#include "Runtime/Shaders/FastPropertyName.h"

#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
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

// Zero at program start: static initialisers of other files may queue before
// any constructor of this file runs.
PendingName g_PendingNames[FastPropertyName::kPendingQueueCapacity];
int32_t g_PendingCount;
int32_t g_NextSequentialID;
PropertyNameMap* g_NameMap;
PropertyNameList* g_NameList;

InitCleanupRegistration g_PropertyNameRegistration(&FastPropertyName::InitializeRegistry,
                                                   &FastPropertyName::CleanupRegistry, 0);

int32_t TaggedID(uint32_t tag, int index)
{
    return static_cast<int32_t>(tag | static_cast<uint32_t>(index));
}
}

// Interns name into target once the registry exists.
static void InternPropertyName(int32_t& target, const char* name)
{
    if (name == nullptr)
        return;
    const PropertyNameMap::iterator found = g_NameMap->find(name);
    if (found != g_NameMap->end())
    {
        target = found->second;
        return;
    }
    const size_t length = std::strlen(name);
    char* copy = static_cast<char*>(AllocateWithLabel(length + 1, 16, kMemShader, kAllocateOptionNone, "", __LINE__));
    std::memcpy(copy, name, length + 1);
    int builtin = -1;
    if (IsVectorBuiltinParam(name, &builtin))
        target = TaggedID(FastPropertyName::kBuiltinVectorTag, builtin);
    else if (IsMatrixBuiltinParam(name, &builtin))
        target = TaggedID(FastPropertyName::kBuiltinMatrixTag, builtin);
    else if (IsTexEnvBuiltinParam(name, &builtin))
        target = TaggedID(FastPropertyName::kBuiltinTextureTag, builtin);
    else
    {
        target = g_NextSequentialID++;
        g_NameList->push_back(copy);
    }
    g_NameMap->insert(std::make_pair(static_cast<const char*>(copy), target));
}

void FastPropertyName::Init(const char* name)
{
    if (g_NameMap != nullptr)
    {
        InternPropertyName(index, name);
        return;
    }
    if (g_PendingCount >= kPendingQueueCapacity)
    {
        // Writing past the queue would corrupt whatever follows it.
        LogMessageFormat(kLogModeFatal, "", __LINE__, 0,
                         "More than %d shader property names were requested before the property name registry was "
                         "initialized; '%s' is ignored",
                         static_cast<int>(kPendingQueueCapacity), name != nullptr ? name : "");
        return;
    }
    g_PendingNames[g_PendingCount++] = PendingName{&index, name};
}

const char* FastPropertyName::GetName() const
{
    if (g_NameMap == nullptr || index == -1)
        return nullptr;
    const uint32_t tag = static_cast<uint32_t>(index) & kBuiltinTagMask;
    const int slot = static_cast<int>(static_cast<uint32_t>(index) & ~kBuiltinTagMask);
    switch (tag)
    {
    case kBuiltinVectorTag: return GetBuiltinShaderParamName(kBuiltinParamVector, slot);
    case kBuiltinMatrixTag: return GetBuiltinShaderParamName(kBuiltinParamMatrix, slot);
    case kBuiltinTextureTag: return GetBuiltinShaderParamName(kBuiltinParamTexture, slot);
    default:
        return static_cast<size_t>(slot) < g_NameList->size() ? (*g_NameList)[static_cast<size_t>(slot)] : nullptr;
    }
}

void FastPropertyName::InitializeRegistry(void*)
{
    // Interning looks names up in the built-in tables, so they come first.
    InitializeBuiltinShaderParamNames();
    g_NameMap = new (NewWithLabel(sizeof(PropertyNameMap), kMemShader, true, 16, "", __LINE__)) PropertyNameMap();
    g_NameList = new (NewWithLabel(sizeof(PropertyNameList), kMemShader, true, 16, "", __LINE__))
        PropertyNameList(kMemDynamicArray);
    for (int32_t i = 0; i < g_PendingCount; ++i)
        InternPropertyName(*g_PendingNames[i].target, g_PendingNames[i].name);
}

void FastPropertyName::CleanupRegistry(void*)
{
    if (g_NameMap != nullptr)
    {
        // The map owns every copy; the list only points at some of them.
        for (const auto& entry : *g_NameMap)
            FreeWithLabel(const_cast<char*>(entry.first), kMemShader);
        g_NameMap->~PropertyNameMap();
        FreeWithLabel(g_NameMap, kMemShader);
        g_NameMap = nullptr;
    }
    if (g_NameList != nullptr)
    {
        g_NameList->~PropertyNameList();
        FreeWithLabel(g_NameList, kMemShader);
        g_NameList = nullptr;
    }
    CleanupBuiltinShaderParamNames();
}

bool FastPropertyName::IsRegistryInitialized()
{
    return g_NameMap != nullptr;
}

int FastPropertyName::GetPendingCount()
{
    return g_PendingCount;
}

int FastPropertyName::GetSequentialNameCount()
{
    return g_NameList != nullptr ? static_cast<int>(g_NameList->size()) : 0;
}

int FastPropertyName::GetRegisteredNameCount()
{
    return g_NameMap != nullptr ? static_cast<int>(g_NameMap->size()) : 0;
}
