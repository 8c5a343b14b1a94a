// Script components of the test image read from untrusted bytes: byte 0
// picks the reader (native, swapped, or converting, bits 2 and up); the rest
// is the component's data, whose m_Script names one of the scripts the
// harness made with fixed instance IDs (kScriptIDs: every field kind, the
// callbacks, the upgraded layout, the throwing constructor, arrays of classes
// nested eight deep), and the script fields follow. The converting reader
// walks the component's own tree, which has the script's fields once the
// script is known, so it reads again then. The reads together make managed
// objects in proportion to the data, never more. Whatever was read, the
// component must write itself, describe itself, have its references visited
// and remapped, and read its own bytes back to the same bytes.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/ScriptFieldFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterScriptingClasses(), true);

// The instance IDs a seed's m_Script names.
constexpr InstanceID kScriptIDs[] = {1000002, 1000004, 1000006, 1000008, 1000010};
constexpr int kScriptCount = static_cast<int>(sizeof(kScriptIDs) / sizeof(kScriptIDs[0]));

// Managed objects the reads of size bytes may make: a few per byte (an
// element and the objects and strings of its nested fields), the elements
// that take no bytes that every read may make whatever its size (65,536),
// and the fixed ones of the widest script. Elements that take no bytes
// multiplying across nested arrays make quadratically many.
uint64_t AllowedAllocations(size_t size)
{
    return 32 * uint64_t{size} + 2 * 65536 + 8192;
}

int Quiet(int, const char*, va_list)
{
    return 0;
}

// Turns every reference it sees into its neighbour's ID.
class ShiftingFunctor : public GenerateIDFunctor
{
public:
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags) override
    {
        return instanceID != 0 ? instanceID + 2 : 0;
    }
};

// The script manager over the test image in the context, and the four
// scripts, for one input: made before it and destroyed after it, so that
// nothing outlives the input.
class Scripts
{
public:
    Scripts()
    {
        static const bool ready = [] {
            if (!IsScriptingRuntimeRunning())
            {
                InitializeScriptingCollector();
                RegisterOrvexEngineImage();
            }
            EnsureFuzzObjectModel(MonoScript::kClassID);
            InstallScriptSerialization();
            InitializeScriptingRuntime();
            orvex::test::GetScriptFieldClasses();
            return true;
        }();
        (void)ready;
        const orvex::test::ScriptFieldClasses& classes = orvex::test::GetScriptFieldClasses();
        m_Previous = GetManagerFromContext(kMonoManager);
        m_Manager =
            static_cast<MonoManager*>(Object::Produce(MonoManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        m_Manager->Reset();
        m_Manager->SetAssemblyNames(orvex::test::ScriptFieldAssemblies());
        SetManagerInContext(kMonoManager, m_Manager);
        m_Manager->OnAfterLoad(0);
        const ScriptingClassPtr scripts[] = {classes.allKinds, classes.callbacks, classes.upgradedV2,
                                             classes.throwing, classes.nestedArrays};
        for (int i = 0; i < kScriptCount; ++i)
        {
            m_Scripts[i] = static_cast<MonoScript*>(
                Object::Produce(MonoScript::kClassID, kScriptIDs[i], kMemBaseObject, kCreateDefault));
            m_Scripts[i]->InitFromClass(scripts[i]);
            m_Scripts[i]->OnAfterLoad(0);
        }
    }
    ~Scripts()
    {
        for (MonoScript* script : m_Scripts)
            DestroySingleObject(script);
        SetManagerInContext(kMonoManager, m_Previous);
        DestroySingleObject(m_Manager);
    }
    Scripts(const Scripts&) = delete;
    Scripts& operator=(const Scripts&) = delete;

private:
    MonoManager* m_Manager;
    MonoScript* m_Scripts[kScriptCount];
    Object* m_Previous;
};

void Use(MonoBehaviour& behaviour)
{
    const dynamic_array<uint8_t> written = orvex::test::WriteObjectBytes(behaviour);
    orvex::test::ObjectTypeTree(behaviour);
    ShiftingFunctor shift;
    PPtrVisitTransfer remap(shift, true);
    behaviour.VirtualRedirectTransfer(remap);
    PPtrVisitTransfer collect(shift, false);
    behaviour.VirtualRedirectTransfer(collect);
    // Its own bytes read back write the same bytes.
    orvex::test::ScopedObject<MonoBehaviour> again;
    orvex::test::ReadObjectBytesAsGiven(*again, written.data(), written.size(), orvex::test::Reader::Stream);
    const dynamic_array<uint8_t> rewritten = orvex::test::WriteObjectBytes(*again);
    if (rewritten.size() != written.size() ||
        (written.size() != 0 && std::memcmp(written.data(), rewritten.data(), written.size()) != 0))
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const ConsolePrintHook previousPrint = GetConsolePrintHook();
    SetConsolePrintHook(&Quiet);
    const Scripts scripts;
    static const int kClasses[] = {MonoBehaviour::kClassID, MonoBehaviour::kClassID, MonoBehaviour::kClassID,
                                   MonoBehaviour::kClassID};
    const uint64_t allocations = mrt::GetThreadAllocationCount();
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    auto& behaviour = static_cast<MonoBehaviour&>(*object);
    const orvex::test::Reader reader = orvex::test::kAllReaders[(data[0] >> 2) % 3];
    if (reader == orvex::test::Reader::Converting && behaviour.GetInstance() != nullptr)
        orvex::test::ReadObjectBytesAsGiven(behaviour, data + 1, size - 1, reader);
    if (mrt::GetThreadAllocationCount() - allocations > AllowedAllocations(size))
        __builtin_trap();
    Use(behaviour);
    DestroySingleObject(object);
    SetConsolePrintHook(previousPrint);
    return 0;
}
