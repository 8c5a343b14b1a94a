// The settings managers from untrusted bytes: the first byte picks the
// manager (player settings, build settings, load-time method list, input
// manager) and the reader (native, swapped, or converting along the
// manager's own tree); the rest is its data. Damaged data must leave the
// manager usable: written again, asked for its scenes, its axes evaluated.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEngine.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterSettingsClasses(), RegisterInputManagerClass(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(InputManager::kClassID);
    static const int kClasses[] = {129, 141, 300, InputManager::kClassID};
    const int classID = kClasses[data[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->OnAfterLoad(3);
    object->CheckConsistency();
    orvex::test::WriteObjectBytes(*object);
    if (classID == 141)
    {
        BuildSettings& build = static_cast<BuildSettings&>(*object);
        for (int i = -1; i <= build.GetSceneCount(); ++i)
            build.GetSceneName(i);
        build.GetRuntimeClassHash(1);
    }
    else if (classID == 300)
        static_cast<RuntimeInitializeOnLoadManager&>(*object).CallLoadTimeMethods();
    else if (classID == InputManager::kClassID)
        static_cast<InputManager&>(*object).UpdateAxes(0.02f);
    DestroySingleObject(object);
    return 0;
}
