#pragma once
// The kit's managed layer in a test: the engine's managed API with its
// internal calls (a screen, a null graphics device, the scene), "Vesprin.dll"
// registered as the program entry registers it, the kit's statics as their
// classes leave them before every test and after it, the plug-in events the
// kit issues and the screen clears recorded, and the scripted wrapper in VRIXWrapper.Instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Mono/InternalCalls.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/FakeVrixWrapper.h"

namespace vesprin_tests
{
inline std::vector<int32_t>& PluginEvents()
{
    static std::vector<int32_t> events;
    return events;
}
inline void RecordPluginEvent(int32_t eventID)
{
    PluginEvents().push_back(eventID);
}
inline std::vector<std::string>& Clears()
{
    static std::vector<std::string> clears;
    return clears;
}
inline void RecordClear(int32_t clearDepth, int32_t clearColor, const OrvexEngine::Color* color, float)
{
    Clears().push_back(std::string(clearDepth != 0 ? "depth " : "") + (clearColor != 0 ? "colour " : "") +
                       std::to_string(int(color->r * 255)) + "," + std::to_string(int(color->g * 255)) + "," +
                       std::to_string(int(color->b * 255)) + "," + std::to_string(int(color->a * 255)));
}
inline int32_t g_Editor = 0;
inline int32_t EditorNative()
{
    return g_Editor;
}

class VesprinTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        RegisterVesprinImage();
        ResetKitStatics();
        // The plug-in events and the clears are recorded in place of the
        // engine's natives, which would hand them to the device.
        AddInternalCall("OrvexEngine.GL::IssuePluginEvent", reinterpret_cast<const void*>(&RecordPluginEvent));
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&EditorNative));
        AddInternalCall("OrvexEngine.GL::INTERNAL_CALL_Internal_Clear", reinterpret_cast<const void*>(&RecordClear));
        Clears().clear();
        g_Editor = 0;
        PluginEvents().clear();
        fake = std::make_unique<orvex::test::FakeVrixWrapper>();
        fake->Install();
    }
    void TearDown() override
    {
        ResetKitStatics();
        fake.reset();
        g_Editor = 0;
        BindingsTest::TearDown();
    }

    static void ResetKitStatics()
    {
        using namespace Vesprin;
        for (const mrt::ClassDef* klass :
             {&VRIXWrapper::kClassDef, &OrvexPlayer::kClassDef, &VRIXManager::kClassDef, &CameraDevice::kClassDef,
              &CameraDeviceImpl::kClassDef, &TrackerManager::kClassDef, &VRIXRenderer::kClassDef,
              &InternalEyewear::kClassDef, &IOSCamRecoveringHelper::kClassDef, &VRIXRuntimeUtilities::kClassDef,
              &SurfaceUtilities::kClassDef, &VRIXOrvexImpl::kClassDef})
            binding_tests::ResetClassStatics(*klass);
    }

    static Vesprin::VRIXManagerImpl* Manager()
    {
        return static_cast<Vesprin::VRIXManagerImpl*>(Vesprin::VRIXManager::get_Instance());
    }
    static Vesprin::CameraDeviceImpl* Camera()
    {
        return static_cast<Vesprin::CameraDeviceImpl*>(Vesprin::CameraDevice::get_Instance());
    }

    std::unique_ptr<orvex::test::FakeVrixWrapper> fake;
};

inline Vesprin::TrackableResultData Result(int32_t id, int32_t status, float x = 0)
{
    Vesprin::TrackableResultData result{};
    result.pose.position = OrvexEngine::Vector3{x, 0, 0};
    result.pose.orientation = OrvexEngine::Quaternion{0, 0, 0, 1};
    result.status = status;
    result.id = id;
    return result;
}
}
