#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Orvex
{
class Material;
}

// One halo: a disc drawn around a point.
struct HaloEntry
{
    Vector3f position = Vector3f::zero;
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
    float size = 1.0f;
    int32_t handle = 0;
    uint32_t layerMask = 1;
};

// The table of every halo of the scene, kept by handle (0 is never a handle),
// and the render-queue callback that draws them all at queue 3000 in one
// strip of eight-triangle fans. Lights and halo components keep their
// entries here. Main thread.
class HaloManager : public LevelGameManager, public Renderable
{
    REGISTER_DERIVED_CLASS(HaloManager, LevelGameManager, 127)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kRenderQueue = 3000,
        kMaxDrawnHalos = 3120,
        kVerticesPerHalo = 21
    };
    HaloManager(MemLabelId label, ObjectCreationMode mode);

    // Registers the callback with the camera registry.
    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;

    // 1 for the first entry, else one past the last entry's handle.
    int AddHalo();
    // Nothing when no entry has the handle.
    void UpdateHalo(int handle, ColorRGBA32 color, uint32_t layerMask, const Vector3f& position, float size);
    // Removes the entry, keeping the others' order; nothing when none matches.
    void DeleteHalo(int handle);

    const HaloEntry* FindHalo(int handle) const;
    size_t GetHaloCount() const { return m_Halos.size(); }
    const dynamic_array<HaloEntry>& GetHalos() const { return m_Halos; }

    // The halos the current camera sees, in camera space, with the halo
    // material's pass 0; nothing with a replacement shader.
    void RenderRenderable(const CameraCullOutput& cullOutput) override;

private:
    dynamic_array<HaloEntry> m_Halos{kMemRenderer};
    bool m_Registered = false;
};

// The current scene's halo manager, or null when there is none.
HaloManager* GetHaloManagerPtr();

// The halo material made from "Hidden/Internal-Halo" (hide flags 61) on first
// use, null while the shader is missing.
Orvex::Material* GetHaloMaterial();

// A halo around its game object (class 122): colour and radius in world
// units; its entry follows the transform while enabled.
class Halo : public Behaviour
{
    REGISTER_DERIVED_CLASS(Halo, Behaviour, 122)
    DECLARE_OBJECT_SERIALIZE()
public:
    Halo(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    void OnTransformChanged();

    int GetHandle() const { return m_Handle; }

    ColorRGBA32 m_Color = ColorRGBA32(128, 128, 128, 255);
    float m_Size = 5.0f;

private:
    void WriteEntry();
    int m_Handle = 0;
};

// Marks a camera as one that draws halos (class 125); halo drawing does not
// look for it.
class HaloLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(HaloLayer, Behaviour, 125)
    DECLARE_OBJECT_SERIALIZE()
public:
    HaloLayer(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}
};
