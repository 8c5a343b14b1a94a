#pragma once
// The application's image over the scripted kit, as the benchmarks of the
// kit's scene components start it: the engine's bindings, "App.dll", a
// phone (not the editor) and the scripted kit in VRIXWrapper.Instance.
// Header only; call it inside a ScriptedPlayer's lifetime.
#include <memory>

#include "Runtime/Mono/InternalCalls.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "tests/support/FakeVrixWrapper.h"

namespace orvex::bench
{
inline int32_t NotTheEditor()
{
    return 0;
}

inline std::unique_ptr<orvex::test::FakeVrixWrapper> StartAppOverScriptedKit()
{
    RegisterRuntimeBindings();
    RegisterShellBindings();
    ::RegisterAppImage();
    AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
    auto kit = std::make_unique<orvex::test::FakeVrixWrapper>();
    kit->Install();
    return kit;
}
}
