// A prefab with a script behaviour from untrusted bytes: a game object with
// its transform and a behaviour of one of the test image's scripts, stored
// with the script asset before or after the behaviour, the behaviour's script
// fields being the input's bytes. Byte 0 picks: bit 0 the script stored last,
// bit 1 the behaviour loaded by ID (else the whole file), bit 2 a big-endian
// file (read by the byte-swapped reader), bits 3 and up the script (every
// field kind, the callbacks, the upgraded layout, the throwing constructor,
// arrays of classes nested eight deep). The file is loaded through the
// persistent manager, the game object instantiated, a frame of behaviour
// updates run and everything destroyed. Whatever the order and the road, a
// script without reference fields must read the fields the direct read of
// the same bytes gives.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "bench/support/FrameManagers.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/ScriptFieldFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const char kFilePath[] = "mem:/fuzz/behaviour.prefab";
const char kPathName[] = "fuzz/behaviour.prefab";
// The behaviour's own members ahead of its script fields: its game object,
// m_Enabled, its script and an empty name.
constexpr size_t kBehaviourHeaderSize = 32;

// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterScriptingClasses(), true);

int Quiet(int, const char*, va_list)
{
    return 0;
}

// The engine with files, the scripting runtime and a script manager over the
// test image's assemblies in the context, made once.
void EnsureEngine()
{
    static const bool ready = [] {
        // The collector before the engine's threads, which register with it.
        if (!IsScriptingRuntimeRunning())
        {
            InitializeScriptingCollector();
            RegisterOrvexEngineImage();
        }
        EnsureFuzzObjectModelWithFiles();
        GetFileSystem().MountMemoryFileSystem();
        CreateDirectoryRecursive("mem:/fuzz");
        InstallScriptSerialization();
        InitializeScriptingRuntime();
        orvex::test::GetScriptFieldClasses();
        orvex::bench::ProduceFrameManagers();
        MonoManager* manager =
            static_cast<MonoManager*>(Object::Produce(MonoManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        manager->Reset();
        manager->SetAssemblyNames(orvex::test::ScriptFieldAssemblies());
        SetManagerInContext(kMonoManager, manager);
        manager->OnAfterLoad(0);
        return true;
    }();
    (void)ready;
}

template<class T>
void Put(std::vector<uint8_t>& bytes, T value, bool bigEndian)
{
    if (bigEndian)
        SwapEndianBytes(value);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), at, at + sizeof(T));
}

// The behaviour's stored bytes: its members referring to the objects of the
// file (or, for a read without a file, to scriptID itself), then fields.
std::vector<uint8_t> BehaviourBytes(int32_t gameObjectFileID, int64_t gameObjectPathID, int32_t scriptFileID,
                                    int64_t scriptPathID, const uint8_t* fields, size_t fieldSize, bool bigEndian)
{
    std::vector<uint8_t> bytes;
    Put(bytes, gameObjectFileID, bigEndian);
    Put(bytes, gameObjectPathID, bigEndian);
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    Put(bytes, scriptFileID, bigEndian);
    Put(bytes, scriptPathID, bigEndian);
    Put(bytes, int32_t{0}, bigEndian);
    bytes.insert(bytes.end(), fields, fields + fieldSize);
    return bytes;
}

struct PrefabFile
{
    int64_t gameObject, transform, behaviour, script;
};

// Writes the prefab into the memory file from live objects (destroyed once
// written) and the behaviour's raw bytes.
bool WritePrefab(ScriptingClassPtr klass, bool scriptLast, bool bigEndian, const uint8_t* fields, size_t fieldSize,
                 PrefabFile& ids)
{
    ids = scriptLast ? PrefabFile{1, 2, 3, 4} : PrefabFile{2, 3, 4, 1};
    MonoScript* script = CreateMonoScriptForClass(klass);
    GameObject& gameObject = *CreateGameObjectWithComponents("Fuzzed", "Transform", nullptr);
    Component* behaviour = AddComponent(gameObject, MonoBehaviour::kClassID, klass);
    orvex::test::SerializedFileWriter writer(15, bigEndian);
    writer.typeTrees = false;
    if (behaviour != nullptr)
        writer.MapReference(behaviour->GetInstanceID(), 0, ids.behaviour);
    writer.AddObject(*script, ids.script);
    writer.AddObject(gameObject, ids.gameObject);
    writer.AddObject(*gameObject.GetTransformComponent(), ids.transform);
    writer.AddRawObject(ids.behaviour, MonoBehaviour::kClassID,
                        BehaviourBytes(0, ids.gameObject, 0, ids.script, fields, fieldSize, bigEndian));
    const std::vector<uint8_t> file = writer.Build();
    DestroyObjectChecked(&gameObject);
    DestroySingleObject(script);
    return WriteBytesToFile(file.data(), file.size(), kFilePath);
}

// The objects loaded from the file, destroyed: hierarchies first.
void DestroyLoaded(const PrefabFile& ids)
{
    PersistentManager& manager = GetPersistentManager();
    if (Object* gameObject = FindLoadedObject(manager.GetInstanceIDForPath(kPathName, ids.gameObject)))
        DestroyObjectChecked(gameObject);
    for (int64_t pathID : {ids.gameObject, ids.transform, ids.behaviour, ids.script})
        if (Object* object = FindLoadedObject(manager.GetInstanceIDForPath(kPathName, pathID)))
            DestroySingleObject(object);
}

// A frame of the behaviours' calls: pending starts, updates, late updates.
void RunFrame()
{
    DelayedCallManager& delayed = *static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
    delayed.Update(-1);
    GetBehaviourManager().Update();
    GetLateBehaviourManager().Update();
    delayed.Update(-1);
}

bool HasReferenceFields(const orvex::test::ScriptFieldClasses& classes, ScriptingClassPtr klass)
{
    return klass == classes.allKinds;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureEngine();
    const ConsolePrintHook previousPrint = GetConsolePrintHook();
    SetConsolePrintHook(&Quiet);
    const orvex::test::ScriptFieldClasses& classes = orvex::test::GetScriptFieldClasses();
    const ScriptingClassPtr scripts[] = {classes.allKinds, classes.callbacks, classes.upgradedV2, classes.throwing,
                                         classes.nestedArrays};
    const bool scriptLast = (data[0] & 1) != 0;
    const bool byID = (data[0] & 2) != 0;
    const bool bigEndian = (data[0] & 4) != 0;
    const ScriptingClassPtr klass = scripts[(data[0] >> 3) % 5];
    PrefabFile ids;
    PersistentManager& manager = GetPersistentManager();
    if (!WritePrefab(klass, scriptLast, bigEndian, data + 1, size - 1, ids) ||
        !manager.OpenStream(kPathName, kFilePath, 0, 0, -1))
    {
        SetConsolePrintHook(previousPrint);
        return 0;
    }

    MonoBehaviour* behaviour = nullptr;
    if (byID)
    {
        Object* loaded = DereferenceInstanceID(manager.GetInstanceIDForPath(kPathName, ids.behaviour));
        if (loaded == nullptr || loaded->GetClassID() != MonoBehaviour::kClassID)
            __builtin_trap();  // the file's behaviour is there to load
        behaviour = static_cast<MonoBehaviour*>(loaded);
    }
    else
    {
        manager.Lock();
        manager.LoadFileObjects(kPathName, nullptr, nullptr, -1, false, nullptr);
        manager.Unlock();
        manager.IntegrateLoadedObjects();
        behaviour =
            static_cast<MonoBehaviour*>(FindLoadedObject(manager.GetInstanceIDForPath(kPathName, ids.behaviour)));
        if (behaviour == nullptr)
            __builtin_trap();
    }
    if (manager.GetLoadingEntryCount() != 0)
        __builtin_trap();  // everything read was integrated

    // The fields the road read are those a direct read of the same bytes
    // gives, the script read before or after the behaviour.
    Object* script = FindLoadedObject(manager.GetInstanceIDForPath(kPathName, ids.script));
    if (script != nullptr && !HasReferenceFields(classes, klass))
    {
        orvex::test::ScopedObject<MonoBehaviour> direct;
        const std::vector<uint8_t> bytes =
            BehaviourBytes(script->GetInstanceID(), 0, script->GetInstanceID(), 0, data + 1, size - 1, bigEndian);
        orvex::test::ReadObjectBytesAsGiven(*direct, bytes.data(), bytes.size(),
                                            bigEndian ? orvex::test::Reader::Swapped : orvex::test::Reader::Stream);
        const dynamic_array<uint8_t> loaded = orvex::test::WriteObjectBytes(*behaviour);
        const dynamic_array<uint8_t> expected = orvex::test::WriteObjectBytes(*direct);
        if (loaded.size() != expected.size() ||
            (loaded.size() > kBehaviourHeaderSize &&
             std::memcmp(loaded.data() + kBehaviourHeaderSize, expected.data() + kBehaviourHeaderSize,
                         loaded.size() - kBehaviourHeaderSize) != 0))
            __builtin_trap();
    }

    // Instantiated, a frame run, and all of it gone.
    if (GameObject* gameObject = behaviour->GetGameObjectPtr())
    {
        Object* clone = CloneObject(gameObject);
        RunFrame();
        if (clone != nullptr)
            DestroyObjectChecked(clone);
    }
    RunFrame();
    DestroyLoaded(ids);
    manager.CloseStream(kPathName, true);
    manager.ForgetFileInstanceIDs(kPathName);
    SetConsolePrintHook(previousPrint);
    return 0;
}
