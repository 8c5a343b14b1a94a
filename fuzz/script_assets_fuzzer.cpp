// The script manager and script assets from untrusted bytes: the first byte
// picks the class (script manager, script asset, text asset, or a script
// asset resolved by the step right after its read) and the
// reader (native, swapped, or converting along the class's own tree); the
// rest is its data. Names from the data reach look-ups, cache keys and error
// texts; assembly names select among the registered images only. Whatever
// was read, the object must load, answer its look-ups, write itself again
// and go away cleanly.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/TextAsset.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterScriptingClasses(), true);

// The reports of damaged data are expected; they stay off the console.
int Quiet(int, const char*, va_list)
{
    return 0;
}

// A script manager over the engine's assembly in the context, as the main
// data brings it (the replay test's main has installed one).
void EnsureScripting()
{
    if (!IsScriptingRuntimeRunning())
    {
        InitializeScriptingCollector();
        RegisterOrvexEngineImage();
    }
    EnsureFuzzObjectModel(MonoScript::kClassID);
    InitializeScriptingRuntime();
    if (GetManagerFromContext(kMonoManager) != nullptr)
        return;
    MonoManager* manager =
        static_cast<MonoManager*>(Object::Produce(MonoManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    manager->Reset();
    manager->SetAssemblyNames({"OrvexEngine.dll"});
    SetManagerInContext(kMonoManager, manager);
    manager->OnAfterLoad(0);
}

// The read manager stands in the context while it loads and is asked.
void UseManager(MonoManager& manager)
{
    Object* previous = GetManagerFromContext(kMonoManager);
    SetManagerInContext(kMonoManager, &manager);
    manager.OnAfterLoad(0);
    FindScriptingClass("", "OrvexEngine", "MonoBehaviour");
    FindScriptingMethod("", "OrvexEngine", "Object", "ToString");
    for (int classID : {-1, 0, 1, 114, 115, 4096})
        GetScriptingClassForClassID(classID);
    manager.FindScriptByClassName("Runner");
    manager.FindScriptForClass(GetEngineScriptingClass("MonoBehaviour", 1));
    SetManagerInContext(kMonoManager, previous);
}

void UseScript(MonoScript& script, bool afterReadStep)
{
    if (afterReadStep)
    {
        // The read's own step resolves it on the main thread; a load mode
        // with bit 1 then leaves the cache.
        script.OnAfterLoadThreaded();
        MonoScriptCache* const cache = script.GetScriptCache();
        script.OnAfterLoad(2);
        if (script.GetScriptCache() != cache)
            __builtin_trap();
    }
    else
        script.OnAfterLoad(0);
    const int kind = script.GetScriptType();
    if (kind == kScriptKindNotInitialized || script.GetScriptCache() == nullptr)
        __builtin_trap();
    if ((kind >= 0) != (script.GetScriptCache()->methods.size() != 0))
        __builtin_trap();
    script.GetScriptFullClassName();
    if (MonoManager* manager = GetMonoManager())
    {
        manager->RegisterScript(script);
        manager->FindScriptByClassName(script.GetScriptClassName().c_str());
        manager->FindScriptForClass(script.GetClass());
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureScripting();
    const ConsolePrintHook previousPrint = GetConsolePrintHook();
    SetConsolePrintHook(&Quiet);
    static const int kClasses[] = {MonoManager::kClassID, MonoScript::kClassID, TextAsset::kClassID,
                                   MonoScript::kClassID};
    const int pick = data[0] & 3;
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    if (pick == 0)
        UseManager(static_cast<MonoManager&>(*object));
    else if (pick == 2)
        object->OnAfterLoad(0);
    else
        UseScript(static_cast<MonoScript&>(*object), pick == 3);
    orvex::test::WriteObjectBytes(*object);
    DestroySingleObject(object);
    SetConsolePrintHook(previousPrint);
    return 0;
}
