#include "Runtime/Mono/ScriptingObjects.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/TextConversion.h"

namespace
{
// What follows the header of an array, then its elements.
struct alignas(16) ManagedArrayHeader
{
    ScriptingClassPtr elementClass;
    size_t elementSize;
    size_t length;
    // Set by the first ScriptingArraySetRef: the elements are references.
    bool holdsReferences;
};

// What follows the header of a string: its UTF-16 units and a terminating 0.
struct ManagedStringHeader
{
    size_t length;
};

struct ManagedHeap
{
    Mutex lock;
    std::vector<ScriptingObjectPtr> objects;
    std::unordered_map<ScriptingObjectPtr, void (*)(ScriptingObjectPtr)> cleanups;
    std::unordered_map<ScriptingClassPtr, ScriptingObjectPtr> typeObjects;
    std::unordered_map<ScriptingObjectPtr, std::vector<ScriptingObjectPtr>> references;
    std::vector<ScriptingObjectPtr> statics;
};

// Never destroyed: threads attached to the runtime may outlive static objects.
ManagedHeap& Heap()
{
    static ManagedHeap* heap = new ManagedHeap();
    return *heap;
}


// A new object with extraSize zeroed bytes after its header.
ScriptingObjectPtr Allocate(ScriptingClassPtr klass, size_t extraSize)
{
    const size_t size = sizeof(ScriptingObject) + extraSize;
    void* memory = ORVEX_MALLOC(kMemMono, size);
    std::memset(memory, 0, size);
    ScriptingObjectPtr object = new (memory) ScriptingObject{nullptr, klass};
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    heap.objects.push_back(object);
    return object;
}

unsigned char* Body(ScriptingObjectPtr object)
{
    return reinterpret_cast<unsigned char*>(object) + sizeof(ScriptingObject);
}

ManagedArrayHeader* ArrayHeader(ScriptingArrayPtr array)
{
    if (array == nullptr || array->m_Class != GetCommonScriptingClasses().array)
        return nullptr;
    return reinterpret_cast<ManagedArrayHeader*>(Body(array));
}

ManagedStringHeader* StringHeader(ScriptingStringPtr string)
{
    if (string == nullptr || string->m_Class != GetCommonScriptingClasses().string)
        return nullptr;
    return reinterpret_cast<ManagedStringHeader*>(Body(string));
}

uint16_t* StringUnits(ManagedStringHeader* header)
{
    return reinterpret_cast<uint16_t*>(header + 1);
}
}

ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    return Allocate(klass, static_cast<size_t>(ScriptingClassGetFieldsSize(klass)));
}

ScriptingObjectPtr ScriptingObjectNewWithData(ScriptingClassPtr klass, const void* data, size_t size)
{
    if (klass == nullptr || static_cast<size_t>(ScriptingClassGetFieldsSize(klass)) < size)
        return nullptr;
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    if (size != 0)
        std::memcpy(Body(object), data, size);
    return object;
}

void* ScriptingObjectGetData(ScriptingObjectPtr object, size_t size)
{
    if (object == nullptr || object->m_Class == nullptr ||
        static_cast<size_t>(ScriptingClassGetFieldsSize(object->m_Class)) < size)
        return nullptr;
    return Body(object);
}

void ScriptingObjectSetNativeCleanup(ScriptingObjectPtr object, void (*cleanup)(ScriptingObjectPtr object))
{
    if (object == nullptr)
        return;
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    if (cleanup != nullptr)
        heap.cleanups[object] = cleanup;
    else
        heap.cleanups.erase(object);
}

ScriptingArrayPtr ScriptingArrayNew(ScriptingClassPtr elementClass, size_t elementSize, size_t length)
{
    if (elementClass == nullptr || (elementSize != 0 && length > (SIZE_MAX / 2) / elementSize))
        return nullptr;
    ScriptingArrayPtr array =
        Allocate(GetCommonScriptingClasses().array, sizeof(ManagedArrayHeader) + elementSize * length);
    ManagedArrayHeader* header = ArrayHeader(array);
    header->elementClass = elementClass;
    header->elementSize = elementSize;
    header->length = length;
    return array;
}

size_t ScriptingArrayGetLength(ScriptingArrayPtr array)
{
    const ManagedArrayHeader* header = ArrayHeader(array);
    return header != nullptr ? header->length : 0;
}

ScriptingClassPtr ScriptingArrayGetElementClass(ScriptingArrayPtr array)
{
    const ManagedArrayHeader* header = ArrayHeader(array);
    return header != nullptr ? header->elementClass : nullptr;
}

void* ScriptingArrayElementAddress(ScriptingArrayPtr array, size_t elementSize, size_t index)
{
    ManagedArrayHeader* header = ArrayHeader(array);
    if (header == nullptr || header->elementSize != elementSize || index >= header->length)
        return nullptr;
    return reinterpret_cast<unsigned char*>(header + 1) + elementSize * index;
}

ScriptingObjectPtr ScriptingArrayGetRef(ScriptingArrayPtr array, size_t index)
{
    void* address = ScriptingArrayElementAddress(array, sizeof(ScriptingObjectPtr), index);
    return address != nullptr ? *static_cast<ScriptingObjectPtr*>(address) : nullptr;
}

void ScriptingArraySetRef(ScriptingArrayPtr array, size_t index, ScriptingObjectPtr object)
{
    if (void* address = ScriptingArrayElementAddress(array, sizeof(ScriptingObjectPtr), index))
    {
        *static_cast<ScriptingObjectPtr*>(address) = object;
        ArrayHeader(array)->holdsReferences = true;
    }
}

ScriptingStringPtr ScriptingStringNew(const char* text)
{
    return text != nullptr ? ScriptingStringNewLength(text, std::strlen(text)) : nullptr;
}

ScriptingStringPtr ScriptingStringNewLength(const char* text, size_t length)
{
    if (text == nullptr)
        return nullptr;
    // UTF-8 never takes fewer bytes than UTF-16 takes units.
    std::vector<uint16_t> units(length);
    size_t count = 0;
    if (!Utf8ToUtf16Buffer(text, length, units.data(), count))
        return nullptr;
    ScriptingStringPtr string =
        Allocate(GetCommonScriptingClasses().string, sizeof(ManagedStringHeader) + (count + 1) * sizeof(uint16_t));
    ManagedStringHeader* header = StringHeader(string);
    header->length = count;
    if (count != 0)
        std::memcpy(StringUnits(header), units.data(), count * sizeof(uint16_t));
    return string;
}

std::string ScriptingStringToUTF8(ScriptingStringPtr string)
{
    ManagedStringHeader* header = StringHeader(string);
    if (header == nullptr || header->length == 0)
        return std::string();
    std::string text(header->length * 4, '\0');
    size_t bytes = 0;
    Utf16ToUtf8Buffer(StringUnits(header), header->length, text.data(), bytes);
    text.resize(bytes);
    return text;
}

ScriptingObjectPtr ScriptingClassGetTypeObject(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    ManagedHeap& heap = Heap();
    {
        PlainMutexLock lock(heap.lock);
        const auto found = heap.typeObjects.find(klass);
        if (found != heap.typeObjects.end())
            return found->second;
    }
    ScriptingObjectPtr type = Allocate(GetCommonScriptingClasses().type, sizeof(ScriptingClassPtr));
    *reinterpret_cast<ScriptingClassPtr*>(Body(type)) = klass;
    PlainMutexLock lock(heap.lock);
    // Another thread may have made one meanwhile: the first stays.
    return heap.typeObjects.emplace(klass, type).first->second;
}

ScriptingClassPtr ScriptingClassFromType(ScriptingObjectPtr type)
{
    if (type == nullptr || type->m_Class != GetCommonScriptingClasses().type)
        return nullptr;
    return *reinterpret_cast<ScriptingClassPtr*>(Body(type));
}

ScriptingObjectPtr GetScriptingWrapper(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObjectPtr cached = object->GetCachedScriptingObject())
        return cached;
    if (object->GetClassID() == kMonoBehaviourClassID)
        return nullptr;
    // Once the engine's managed classes are in use (registered with their
    // bases), a wrapper is of its own class, so that type tests see the
    // object's real class.
    if (ScriptingClassIsEngineClass(ScriptingFindClass("", "OrvexEngine", "Object")))
    {
        if (ScriptingClassPtr klass = GetEngineScriptingClass(object->GetClassID()))
        {
            ScriptingObjectPtr wrapper = ScriptingObjectNew(klass);
            wrapper->m_CachedPtr = object;
            object->SetCachedScriptingObject(wrapper);
            return wrapper;
        }
    }
    for (const ClassInfo* info = FindClassInfo(object->GetClassID()); info != nullptr; info = info->base)
    {
        if (ScriptingClassPtr klass = ScriptingFindClass("", "OrvexEngine", info->name))
        {
            ScriptingObjectPtr wrapper = ScriptingObjectNew(klass);
            wrapper->m_CachedPtr = object;
            object->SetCachedScriptingObject(wrapper);
            return wrapper;
        }
    }
    return nullptr;
}

InstanceID ScriptingObjectGetInstanceID(ScriptingObjectPtr object)
{
    if (object == nullptr || object->m_CachedPtr == nullptr)
        return 0;
    return object->m_CachedPtr->GetInstanceID();
}

void ScriptingObjectAddReference(ScriptingObjectPtr holder, ScriptingObjectPtr referenced)
{
    if (holder == nullptr)
        return;
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    heap.references[holder].push_back(referenced);
}

void ScriptingObjectClearReferences(ScriptingObjectPtr holder)
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    heap.references.erase(holder);
}

namespace
{
// The elements of an array of references follow the declared references.
size_t ArrayReferenceCount(ScriptingObjectPtr holder)
{
    const ManagedArrayHeader* header = ArrayHeader(holder);
    return header != nullptr && header->holdsReferences ? header->length : 0;
}
}

size_t ScriptingObjectGetReferenceCount(ScriptingObjectPtr holder)
{
    if (holder == nullptr)
        return 0;
    ManagedHeap& heap = Heap();
    size_t declared = 0;
    {
        PlainMutexLock lock(heap.lock);
        const auto found = heap.references.find(holder);
        declared = found != heap.references.end() ? found->second.size() : 0;
    }
    return declared + ArrayReferenceCount(holder);
}

ScriptingObjectPtr ScriptingObjectGetReference(ScriptingObjectPtr holder, size_t index)
{
    if (holder == nullptr)
        return nullptr;
    ManagedHeap& heap = Heap();
    size_t declared = 0;
    {
        PlainMutexLock lock(heap.lock);
        const auto found = heap.references.find(holder);
        if (found != heap.references.end())
        {
            if (index < found->second.size())
                return found->second[index];
            declared = found->second.size();
        }
    }
    const size_t element = index - declared;
    return element < ArrayReferenceCount(holder) ? ScriptingArrayGetRef(holder, element) : nullptr;
}

void ScriptingAddStaticReference(ScriptingObjectPtr referenced)
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    heap.statics.push_back(referenced);
}

void ScriptingClearStaticReferences()
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    heap.statics.clear();
}

size_t ScriptingGetStaticReferenceCount()
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    return heap.statics.size();
}

ScriptingObjectPtr ScriptingGetStaticReference(size_t index)
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    return index < heap.statics.size() ? heap.statics[index] : nullptr;
}

size_t GetManagedObjectCount()
{
    ManagedHeap& heap = Heap();
    PlainMutexLock lock(heap.lock);
    return heap.objects.size();
}

void FreeManagedObjects()
{
    ManagedHeap& heap = Heap();
    std::vector<ScriptingObjectPtr> objects;
    std::unordered_map<ScriptingObjectPtr, void (*)(ScriptingObjectPtr)> cleanups;
    {
        PlainMutexLock lock(heap.lock);
        objects.swap(heap.objects);
        cleanups.swap(heap.cleanups);
        heap.typeObjects.clear();
        heap.references.clear();
        heap.statics.clear();
    }
    for (ScriptingObjectPtr object : objects)
    {
        const auto cleanup = cleanups.find(object);
        if (cleanup != cleanups.end())
            cleanup->second(object);
    }
    // An engine object that still points at its wrapper forgets it.
    for (ScriptingObjectPtr object : objects)
        if (Object* native = object->m_CachedPtr)
            if (native->GetCachedScriptingObject() == object)
                native->SetCachedScriptingObject(nullptr);
    for (ScriptingObjectPtr object : objects)
        ORVEX_FREE(kMemMono, object);
}
