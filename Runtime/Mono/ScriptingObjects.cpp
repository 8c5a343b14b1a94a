#include "Runtime/Mono/ScriptingObjects.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
struct ManagedObjectRecord : ScriptingObject
{
    enum Kind
    {
        kPlain,
        kString,
        kArray
    };

    ScriptingClassPtr klass = nullptr;
    Kind kind = kPlain;
    alignas(16) uint8_t fields[kScriptingObjectFieldBytes] = {};
    std::string text;
    ScriptingClassPtr elementClass = nullptr;
    int elementSize = 0;
    int length = 0;
    std::vector<uint64_t> elements;  // 8-byte aligned element storage
    std::vector<ScriptingObjectPtr> references;
};

// Objects outlive the runtime's own state on purpose: engine objects may still
// point at their wrappers while the process ends.
struct ManagedHeap
{
    RecursiveMutex lock;
    std::unordered_set<const ScriptingObject*> objects;
    std::vector<ManagedObjectRecord*> all;
    std::vector<ScriptingObjectPtr> statics;
};

ManagedHeap& Heap()
{
    static ManagedHeap* heap = new ManagedHeap();
    return *heap;
}

ManagedObjectRecord* NewRecord(ScriptingClassPtr klass, ManagedObjectRecord::Kind kind)
{
    ManagedObjectRecord* record = new ManagedObjectRecord();
    record->m_CachedPtr = nullptr;
    record->klass = klass;
    record->kind = kind;
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    heap.objects.insert(record);
    heap.all.push_back(record);
    return record;
}

ManagedObjectRecord* FindRecord(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return nullptr;
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    return heap.objects.count(object) != 0 ? static_cast<ManagedObjectRecord*>(object) : nullptr;
}

ManagedObjectRecord* FindRecordOfKind(ScriptingObjectPtr object, ManagedObjectRecord::Kind kind)
{
    ManagedObjectRecord* record = FindRecord(object);
    return record != nullptr && record->kind == kind ? record : nullptr;
}

ScriptingClassPtr FindOrRegisterCoreClass(const char* name)
{
    if (ScriptingClassPtr found = ScriptingFindClass(kCoreLibraryAssemblyName, "System", name))
        return found;
    return RegisterManagedClass(kCoreLibraryAssemblyName, "System", name, nullptr);
}
}

CommonScriptingClasses GetCommonScriptingClasses()
{
    CommonScriptingClasses classes;
    classes.object = FindOrRegisterCoreClass("Object");
    classes.int32 = FindOrRegisterCoreClass("Int32");
    classes.single = FindOrRegisterCoreClass("Single");
    classes.string = FindOrRegisterCoreClass("String");
    return classes;
}

ScriptingObjectPtr ScriptingObjectNew(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    return NewRecord(klass, ManagedObjectRecord::kPlain);
}

void* ScriptingObjectGetFieldData(ScriptingObjectPtr object)
{
    ManagedObjectRecord* record = FindRecord(object);
    return record != nullptr ? record->fields : nullptr;
}

bool IsScriptingObjectFromRuntime(ScriptingObjectPtr object)
{
    return FindRecord(object) != nullptr;
}

ScriptingClassPtr ScriptingManagedObjectGetClass(ScriptingObjectPtr object)
{
    ManagedObjectRecord* record = FindRecord(object);
    return record != nullptr ? record->klass : nullptr;
}

ScriptingObjectPtr ScriptingBoxInt32(int32_t value)
{
    ScriptingObjectPtr boxed = ScriptingObjectNew(GetCommonScriptingClasses().int32);
    std::memcpy(ScriptingObjectGetFieldData(boxed), &value, sizeof(value));
    return boxed;
}

ScriptingObjectPtr ScriptingBoxSingle(float value)
{
    ScriptingObjectPtr boxed = ScriptingObjectNew(GetCommonScriptingClasses().single);
    std::memcpy(ScriptingObjectGetFieldData(boxed), &value, sizeof(value));
    return boxed;
}

ScriptingObjectPtr ScriptingStringNewLength(const char* utf8, int length)
{
    ManagedObjectRecord* record = NewRecord(GetCommonScriptingClasses().string, ManagedObjectRecord::kString);
    if (utf8 != nullptr && length > 0)
        record->text.assign(utf8, static_cast<size_t>(length));
    return record;
}

ScriptingObjectPtr ScriptingStringNew(const char* utf8)
{
    return ScriptingStringNewLength(utf8, utf8 != nullptr ? static_cast<int>(std::strlen(utf8)) : 0);
}

const char* ScriptingStringToUTF8(ScriptingObjectPtr string)
{
    ManagedObjectRecord* record = FindRecordOfKind(string, ManagedObjectRecord::kString);
    return record != nullptr ? record->text.c_str() : "";
}

ScriptingObjectPtr ScriptingArrayNew(ScriptingClassPtr elementClass, int elementSize, int length)
{
    if (elementSize <= 0 || length < 0)
        return nullptr;
    ScriptingClassPtr arrayClass = GetCommonScriptingClasses().object;
    ManagedObjectRecord* record = NewRecord(arrayClass, ManagedObjectRecord::kArray);
    record->elementClass = elementClass;
    record->elementSize = elementSize;
    record->length = length;
    const size_t bytes = static_cast<size_t>(elementSize) * static_cast<size_t>(length);
    record->elements.assign((bytes + 7) / 8, 0);
    return record;
}

void* ScriptingArrayElementAddress(ScriptingObjectPtr array, int elementSize, int index)
{
    ManagedObjectRecord* record = FindRecordOfKind(array, ManagedObjectRecord::kArray);
    if (record == nullptr || elementSize != record->elementSize || index < 0 || index >= record->length)
        return nullptr;
    return reinterpret_cast<uint8_t*>(record->elements.data()) + static_cast<size_t>(index) * elementSize;
}

int ScriptingArrayGetLength(ScriptingObjectPtr array)
{
    ManagedObjectRecord* record = FindRecordOfKind(array, ManagedObjectRecord::kArray);
    return record != nullptr ? record->length : -1;
}

ScriptingClassPtr ScriptingArrayGetElementClass(ScriptingObjectPtr array)
{
    ManagedObjectRecord* record = FindRecordOfKind(array, ManagedObjectRecord::kArray);
    return record != nullptr ? record->elementClass : nullptr;
}

ScriptingObjectPtr ScriptingArrayGetObject(ScriptingObjectPtr array, int index)
{
    void* address = ScriptingArrayElementAddress(array, sizeof(ScriptingObjectPtr), index);
    return address != nullptr ? *static_cast<ScriptingObjectPtr*>(address) : nullptr;
}

void ScriptingArraySetObject(ScriptingObjectPtr array, int index, ScriptingObjectPtr element)
{
    if (void* address = ScriptingArrayElementAddress(array, sizeof(ScriptingObjectPtr), index))
        *static_cast<ScriptingObjectPtr*>(address) = element;
}

InstanceID ScriptingObjectGetInstanceID(ScriptingObjectPtr object)
{
    if (object == nullptr || object->m_CachedPtr == nullptr)
        return 0;
    return object->m_CachedPtr->GetInstanceID();
}

void ScriptingObjectAddReference(ScriptingObjectPtr holder, ScriptingObjectPtr referenced)
{
    if (ManagedObjectRecord* record = FindRecord(holder))
    {
        MutexLock lock(Heap().lock);
        record->references.push_back(referenced);
    }
}

void ScriptingObjectClearReferences(ScriptingObjectPtr holder)
{
    if (ManagedObjectRecord* record = FindRecord(holder))
    {
        MutexLock lock(Heap().lock);
        record->references.clear();
    }
}

size_t ScriptingObjectGetReferenceCount(ScriptingObjectPtr holder)
{
    ManagedObjectRecord* record = FindRecord(holder);
    if (record == nullptr)
        return 0;
    // Array elements are references too.
    size_t count = record->references.size();
    if (record->kind == ManagedObjectRecord::kArray && record->elementSize == sizeof(ScriptingObjectPtr))
        count += static_cast<size_t>(record->length);
    return count;
}

ScriptingObjectPtr ScriptingObjectGetReference(ScriptingObjectPtr holder, size_t index)
{
    ManagedObjectRecord* record = FindRecord(holder);
    if (record == nullptr)
        return nullptr;
    if (index < record->references.size())
        return record->references[index];
    return ScriptingArrayGetObject(holder, static_cast<int>(index - record->references.size()));
}

void ScriptingAddStaticReference(ScriptingObjectPtr referenced)
{
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    heap.statics.push_back(referenced);
}

void ScriptingClearStaticReferences()
{
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    heap.statics.clear();
}

size_t ScriptingGetStaticReferenceCount()
{
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    return heap.statics.size();
}

ScriptingObjectPtr ScriptingGetStaticReference(size_t index)
{
    ManagedHeap& heap = Heap();
    MutexLock lock(heap.lock);
    return index < heap.statics.size() ? heap.statics[index] : nullptr;
}
