#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/BenchTargets.h"
#include "tests/support/SerializedFileWriter.h"

namespace
{
const int kObjectCount = 10000;
const int kLookups = 1024;
// The persistent manager's read cache: blocks of 7168 bytes, two per file.
const size_t kCacheBlockSize = 7168;
const int kCacheBlockCount = 2;

// A small stored object: a value, a weight and a reference to the next one.
class BenchSmallObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(BenchSmallObject, EditorExtension, 297)
    DECLARE_OBJECT_SERIALIZE()
public:
    BenchSmallObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

    int32_t m_Value = 0;
    float m_Weight = 0;
    PPtr<Object> m_Next;
};

struct BenchEntry
{
    DECLARE_SERIALIZE(BenchEntry)
    int32_t m_ID = 0;
    std::string m_Label;
    float m_Weight = 0;
    bool m_Enabled = false;
};

// An object of a typical mix of fields. While g_StoreOldLayout is set it is
// written in the layout of its previous version (a count of 16 bits and a
// field that is gone since), so that reading it back goes through conversion.
bool g_StoreOldLayout = false;

class BenchRecordObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(BenchRecordObject, EditorExtension, 298)
    DECLARE_OBJECT_SERIALIZE()
public:
    BenchRecordObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

    std::string m_Title;
    int32_t m_Count = 0;
    float m_X = 0, m_Y = 0, m_Z = 0;
    std::vector<float> m_Samples;
    std::vector<BenchEntry> m_Entries;
    bool m_Visible = false;
};
}

template<class TransferFunction>
void BenchSmallObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Weight, "m_Weight");
    transfer.Transfer(m_Next, "m_Next");
}

template<class TransferFunction>
void BenchEntry::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ID, "m_ID");
    transfer.Transfer(m_Label, "m_Label");
    transfer.Transfer(m_Weight, "m_Weight");
    transfer.Transfer(m_Enabled, "m_Enabled");
    transfer.Align();
}

template<class TransferFunction>
void BenchRecordObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Title, "m_Title");
    bool oldLayout = false;
    if constexpr (!TransferFunction::IsReading())
        oldLayout = g_StoreOldLayout;
    if (oldLayout)
    {
        int16_t count = static_cast<int16_t>(m_Count);
        transfer.Transfer(count, "m_Count");
        transfer.Align();
        int32_t removed = 7;
        transfer.Transfer(removed, "m_Removed");
    }
    else
        transfer.Transfer(m_Count, "m_Count");
    transfer.Transfer(m_X, "m_X");
    transfer.Transfer(m_Y, "m_Y");
    transfer.Transfer(m_Z, "m_Z");
    transfer.Transfer(m_Samples, "m_Samples");
    transfer.Transfer(m_Entries, "m_Entries");
    transfer.Transfer(m_Visible, "m_Visible");
    transfer.Align();
}

IMPLEMENT_REGISTER_CLASS(BenchSmallObject, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BenchSmallObject)
IMPLEMENT_REGISTER_CLASS(BenchRecordObject, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BenchRecordObject)

namespace
{
using orvex::test::SerializedFileWriter;

template<class T>
T* Produce()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// kObjectCount small objects at path IDs 1.., each referring to the next.
std::string WriteSmallObjects(const std::string& path)
{
    SerializedFileWriter writer(15);
    std::vector<BenchSmallObject*> objects;
    for (int i = 0; i < kObjectCount; ++i)
    {
        BenchSmallObject* object = Produce<BenchSmallObject>();
        object->m_Value = i;
        object->m_Weight = static_cast<float>(i) * 0.5f;
        objects.push_back(object);
    }
    for (int i = 0; i < kObjectCount; ++i)
    {
        objects[i]->m_Next = PPtr<Object>(objects[(i + 1) % kObjectCount]);
        writer.AddObject(*objects[i], i + 1);
    }
    writer.WriteTo(path);
    for (BenchSmallObject* object : objects)
        DestroySingleObject(object);
    return path;
}

void FillRecord(BenchRecordObject& record)
{
    record.m_Title = "a record of the benchmark";
    record.m_Count = 1234;
    record.m_X = 1.5f;
    record.m_Y = -2.25f;
    record.m_Z = 8.0f;
    for (int i = 0; i < 32; ++i)
        record.m_Samples.push_back(static_cast<float>(i) * 0.25f);
    for (int i = 0; i < 8; ++i)
        record.m_Entries.push_back(BenchEntry{i, "entry " + std::to_string(i), static_cast<float>(i), i % 2 == 0});
    record.m_Visible = true;
}

// One record at path ID 1, in the current layout or in the previous one.
std::string WriteRecord(const std::string& path, bool oldLayout)
{
    BenchRecordObject* record = Produce<BenchRecordObject>();
    FillRecord(*record);
    g_StoreOldLayout = oldLayout;
    SerializedFileWriter writer(15);
    writer.AddObject(*record, 1);
    writer.WriteTo(path);
    g_StoreOldLayout = false;
    DestroySingleObject(record);
    return path;
}

SerializedFile* OpenFile(const std::string& path)
{
    SerializedFile* file = SerializedFile::Create();
    if (file->Open(path, nullptr, kCacheBlockSize, kCacheBlockCount, 0, 0, -1) != SerializedFile::kOpenSucceeded)
    {
        file->Release();
        return nullptr;
    }
    return file;
}

// Loads every object of the file with preallocated IDs and registers them.
std::vector<InstanceID> LoadAndRegister(const std::string& path)
{
    PersistentManager& manager = GetPersistentManager();
    std::vector<int64_t> pathIDs;
    for (int i = 0; i < kObjectCount; ++i)
        pathIDs.push_back(i + 1);
    std::vector<InstanceID> ids(kObjectCount, 0);
    manager.Lock();
    manager.LoadFileObjects(path, pathIDs.data(), ids.data(), kObjectCount, true, nullptr);
    manager.Unlock();
    AfterLoadQueue queue(kMemTempAlloc);
    manager.TakeLoadedObjects(ids.data(), kObjectCount, queue);
    queue.RegisterObjects();
    return ids;
}

// The object model and the persistent manager brought up once, with the
// files of the benchmarks written by the fixture writer into a fresh folder.
struct PersistenceBenchEngine
{
    std::string folder;
    std::string smallObjects;
    std::string directRecord;
    std::string oldRecord;
    std::vector<InstanceID> loaded;  // the small objects of another file
    std::vector<InstanceID> lookups;

    PersistenceBenchEngine()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        InitializeFileSystem();
        RunInitCallbacks();
        InitializeAsyncReadManager();
        RegisterAllEngineClasses();
        RegisterClass_BenchSmallObject();
        RegisterClass_BenchRecordObject();
        InitializeAllClasses();
        CreateEngineMessageTable();
        InitializeManagerContext();
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
        CallPostInitializeClasses();
        InitPersistentManager();
        CallGraphicsInitializeClasses();
        BuildEngineMessageTable();

        char pattern[] = "/tmp/orvex-persistence-bench-XXXXXX";
        folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        smallObjects = WriteSmallObjects(folder + "/small.assets");
        directRecord = WriteRecord(folder + "/record.assets", false);
        oldRecord = WriteRecord(folder + "/old record.assets", true);
        loaded = LoadAndRegister(WriteSmallObjects(folder + "/loaded.assets"));
        // A random sample of the loaded objects: the references that the code
        // of a frame follows again and again.
        std::mt19937 random(1234);
        for (int i = 0; i < kLookups; ++i)
            lookups.push_back(loaded[random() % loaded.size()]);
    }
    ~PersistenceBenchEngine()
    {
        for (InstanceID id : loaded)
            if (Object* object = FindLoadedObject(id))
                DestroySingleObject(object);
        CleanupAllClasses();
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleShutdownCallbacks(modules);
        CleanupPersistentManager();
        CleanupAsyncReadManager();
        RunCleanupCallbacks();
        CleanupFileSystem();
        GetMemoryManager().FrameMaintenance();
        CleanupThreadAllocators();
        std::error_code ignored;
        if (folder != "/tmp")
            std::filesystem::remove_all(folder, ignored);
    }
};
PersistenceBenchEngine& Engine()
{
    static PersistenceBenchEngine engine;
    return engine;
}

// Baselines of the absolute targets: a fixed wait of 1 and of 20 ms.
void SpinFor(std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

void BM_OneMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_OneMillisecond)->Unit(benchmark::kMillisecond);

void BM_TwentyMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(20));
}
BENCHMARK(BM_TwentyMilliseconds)->Unit(benchmark::kMillisecond);

// Header and metadata of a format-15 file of 10k objects.
void BM_OpenFile10kObjects(benchmark::State& state)
{
    const std::string& path = Engine().smallObjects;
    for (auto _ : state)
    {
        SerializedFile* file = OpenFile(path);
        if (file == nullptr)
        {
            state.SkipWithError("the file did not open");
            break;
        }
        benchmark::DoNotOptimize(file->GetObjects().size());
        file->Release();
    }
}
BENCHMARK(BM_OpenFile10kObjects)->Unit(benchmark::kMillisecond);

// A level's load: every object of the file read with preallocated IDs (the
// file stays open after the first load, as it does in the manager). Taking
// and destroying the objects again is not timed.
void BM_LoadFileObjectsPreallocated10k(benchmark::State& state)
{
    const std::string& path = Engine().smallObjects;
    PersistentManager& manager = GetPersistentManager();
    std::vector<int64_t> pathIDs;
    for (int i = 0; i < kObjectCount; ++i)
        pathIDs.push_back(i + 1);
    std::vector<InstanceID> ids(kObjectCount, 0);
    const InstanceID highest = manager.GetRemapper().GetHighestInstanceID();
    for (auto _ : state)
    {
        manager.Lock();
        const bool missing = manager.LoadFileObjects(path, pathIDs.data(), ids.data(), kObjectCount, true, nullptr);
        manager.Unlock();
        state.PauseTiming();
        AfterLoadQueue queue(kMemTempAlloc);
        manager.TakeLoadedObjects(ids.data(), kObjectCount, queue);
        queue.RegisterObjects();
        int found = 0;
        for (InstanceID id : ids)
            if (Object* object = FindLoadedObject(id))
            {
                ++found;
                DestroySingleObject(object);
            }
        // The next load gets the same IDs again.
        manager.GetRemapper().SetHighestInstanceID(highest);
        GetMemoryManager().FrameMaintenance();
        state.ResumeTiming();
        if (missing || found != kObjectCount)
        {
            state.SkipWithError("not every object was loaded");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_LoadFileObjectsPreallocated10k)->Unit(benchmark::kMillisecond);

void ReadRecord(benchmark::State& state, const std::string& path)
{
    SerializedFile* file = OpenFile(path);
    BenchRecordObject* record = Produce<BenchRecordObject>();
    if (file == nullptr)
    {
        state.SkipWithError("the file did not open");
        DestroySingleObject(record);
        return;
    }
    for (auto _ : state)
    {
        file->ReadObjectData(1, 0, false, *record);
        benchmark::DoNotOptimize(record->m_Entries.data());
    }
    if (record->m_Count != 1234 || record->m_Z != 8.0f || record->m_Samples.size() != 32 ||
        record->m_Samples[31] != 7.75f || record->m_Entries.size() != 8 || record->m_Entries[7].m_Label != "entry 7" ||
        !record->m_Visible)
        state.SkipWithError("read the wrong values");
    DestroySingleObject(record);
    file->Release();
}

// Baseline: the object read in the layout it was stored in.
void BM_DirectReadRecord(benchmark::State& state)
{
    ReadRecord(state, Engine().directRecord);
}
BENCHMARK(BM_DirectReadRecord);

// The same object stored in its previous layout: field by field through the
// stored tree, with one value converted.
void BM_ConvertingReadRecord(benchmark::State& state)
{
    ReadRecord(state, Engine().oldRecord);
}
BENCHMARK(BM_ConvertingReadRecord);

// Baseline: the instance-ID map's lookup of loaded objects.
void BM_FindLoadedObjectOfLoaded(benchmark::State& state)
{
    const std::vector<InstanceID>& ids = Engine().lookups;
    for (auto _ : state)
        for (InstanceID id : ids)
            benchmark::DoNotOptimize(FindLoadedObject(id));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_FindLoadedObjectOfLoaded);

void BM_DereferenceLoaded(benchmark::State& state)
{
    const std::vector<InstanceID>& ids = Engine().lookups;
    for (auto _ : state)
        for (InstanceID id : ids)
            benchmark::DoNotOptimize(PPtr<BenchSmallObject>(id).Dereference());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_DereferenceLoaded);
}

// Opening a level's file reads its whole metadata: under 20 ms for 10k objects.
ORVEX_BENCH_TARGET_WITHIN("BM_OpenFile10kObjects", "BM_TwentyMilliseconds", 1.0);
// Loading 10k small objects of one file: under 1 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_LoadFileObjectsPreallocated10k", "BM_OneMillisecond", 1.0);
// Data of an older layout costs at most 4x the direct read.
ORVEX_BENCH_TARGET_WITHIN("BM_ConvertingReadRecord", "BM_DirectReadRecord", 4.0);
// A persistent reference to a loaded object costs little more than the lookup.
ORVEX_BENCH_TARGET_WITHIN("BM_DereferenceLoaded", "BM_FindLoadedObjectOfLoaded", 1.5);
