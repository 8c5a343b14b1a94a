// LOD groups, scene settings, occlusion portals and areas from untrusted
// bytes: the first byte picks the class and the reader (as the other
// component harnesses do); the rest is its data. Damaged data must leave the
// object usable: a group is checked, entered into a manager of its own and
// its levels chosen at near, middle and far distances and orthographically;
// scene settings hand their occlusion data (when the module took it) to the
// renderer scene, which rebuilds its static nodes and binds portals, and a
// frame is rendered culled through them; every object is written again, and
// each component is then drawn in a frame on a game object of its own.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEngine.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/SceneSettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "fuzz/FrameFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(LODGroup::kClassID);
    if (GetIUmbra() == nullptr)
    {
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
    }
    static const int kClasses[] = {LODGroup::kClassID, SceneSettings::kClassID, OcclusionPortal::kClassID,
                                   OcclusionArea::kClassID};
    const int classID = kClasses[data[0] & 3];
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->CheckConsistency();
    if (classID == LODGroup::kClassID)
    {
        LODGroup& group = static_cast<LODGroup&>(*object);
        if (group.GetLODCount() > kMaximumLODLevels)
            __builtin_trap();
        group.OnAfterLoad(3);
        LODGroupManager manager(kMemRenderer);
        const int index = manager.AddLODGroup(group, group.GetLocalReferencePoint(), group.GetSize());
        const Camera* camera = reinterpret_cast<const Camera*>(&manager);
        double now = 1.0;
        for (int pass = 0; pass < 8; ++pass)
        {
            CullSettings settings;
            settings.orthographic = pass >= 6;
            settings.orthographicSize = pass == 6 ? 0.5f : 50.0f;
            settings.position = Vector3f(0, 0, static_cast<float>(-(1 << pass)));
            now += 0.02;
            const LODDataArray result = manager.CalculateLODMasks(settings, camera, 0.1f, now);
            if (result.count != manager.GetEntryCount())
                __builtin_trap();
            CalculateLODFade(static_cast<size_t>(index), 0xFF, result.activeMasks, result.fades);
            CalculateLODFade(static_cast<size_t>(index), 1, result.activeMasks, result.fades);
        }
        manager.RemoveLODGroup(index);
        Vector3f min, max;
        group.CalculateLocalBounds(min, max);
    }
    else if (classID == SceneSettings::kClassID)
    {
        SceneSettings& settings = static_cast<SceneSettings&>(*object);
        SetManagerInContext(kSceneSettings, &settings);
        SetSceneOcclusionSourceFunction(&GetSceneSettingsOcclusionSource);
        settings.OnAfterLoad(3);
        RendererScene& scene = GetRendererScene();
        scene.RebuildIfNeeded();
        for (int portal = -1; portal <= 2; ++portal)
            scene.ComputePortalVisibility(portal, portal != 0);
        // A frame culled through the occlusion data.
        if (!RenderFuzzFrame())
            __builtin_trap();
        orvex::test::WriteObjectBytes(*object);
        SetManagerInContext(kSceneSettings, nullptr);
        settings.ReleaseOcclusionData();
        if (scene.GetOcclusionData() != nullptr)
            __builtin_trap();
        scene.RebuildIfNeeded();
        SetSceneOcclusionSourceFunction(&GetSceneSettingsOcclusionSource);
    }
    else if (classID == OcclusionPortal::kClassID)
    {
        OcclusionPortal& portal = static_cast<OcclusionPortal&>(*object);
        portal.OnAfterLoad(3);
        portal.IsOpen();
    }
    orvex::test::WriteObjectBytes(*object);
    if (classID == SceneSettings::kClassID)
    {
        DestroySingleObject(object);
        return 0;
    }
    // The component on a game object of its own in a frame.
    GameObject* holder = HoldFuzzComponent(static_cast<Component&>(*object));
    if (!RenderFuzzFrame())
        __builtin_trap();
    DestroyObjectChecked(holder);
    return 0;
}
