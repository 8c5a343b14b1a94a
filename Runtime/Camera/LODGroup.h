#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;

enum LODFadeMode
{
    kLODFadeNone = 0,
    kLODFadeCrossFade = 1,
    kLODFadePercentageMode = 2
};

struct LODRenderer
{
    PPtr<Renderer> renderer;
    DECLARE_SERIALIZE(LODRenderer)
};

struct LOD
{
    LOD() : renderers(kMemRenderer) {}
    explicit LOD(MemLabelId label) : renderers(label) {}
    float screenRelativeHeight = 0.0f;
    float fadeTransitionWidth = 0.0f;
    dynamic_array<LODRenderer> renderers;
    DECLARE_SERIALIZE(LOD)
};

// The stored form of a level before class version 2, which carried the
// fade mode per level.
struct LODStruct50
{
    LODStruct50() : renderers(kMemRenderer) {}
    explicit LODStruct50(MemLabelId label) : renderers(label) {}
    float screenRelativeHeight = 0.0f;
    int32_t fadeMode = 0;
    float fadeTransitionWidth = 0.0f;
    dynamic_array<LODRenderer> renderers;
    DECLARE_SERIALIZE(LODStruct50)
};

// The LOD group component (class 205): up to eight levels of detail of one
// object, highest detail first, each with its renderers and the screen
// height below which the next level takes over. While its game object is
// active it is registered with the global LOD manager and claims its
// renderers, whose scene nodes carry its entry index and their LOD bits.
class LODGroup : public Component
{
    REGISTER_DERIVED_CLASS(LODGroup, Component, 205)
    DECLARE_OBJECT_SERIALIZE()
public:
    LODGroup(MemLabelId label, ObjectCreationMode mode);
    ~LODGroup() override;

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void Deactivate(int kind) override;
    void CleanupBeforeDelete() override;

    void OnTransformChanged(int changes);

    int GetLODCount() const { return static_cast<int>(m_LODs.size()); }
    // The caller keeps index below the count.
    const LOD& GetLOD(int index) const { return m_LODs[static_cast<size_t>(index)]; }
    dynamic_array<LOD>& GetLODs() { return m_LODs; }
    const Vector3f& GetLocalReferencePoint() const { return m_LocalReferencePoint; }
    void SetLocalReferencePoint(const Vector3f& point) { m_LocalReferencePoint = point; }
    float GetSize() const { return m_Size; }
    void SetSize(float size) { m_Size = size; }
    int GetFadeMode() const { return m_FadeMode; }
    void SetFadeMode(int mode) { m_FadeMode = mode; }
    bool GetAnimateCrossFading() const { return m_AnimateCrossFading; }
    void SetAnimateCrossFading(bool animate) { m_AnimateCrossFading = animate; }
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }

    int GetLODGroupIndex() const { return m_LODGroupIndex; }
    void SetLODGroupIndex(int index);
    // The group's entry index and the renderer's LOD bits in it.
    void GetLODGroupIndexAndMask(const Renderer& renderer, uint32_t& index, uint32_t& mask) const;
    void RemoveFromCachedRenderers(Renderer* renderer);
    const dynamic_array<Renderer*>& GetCachedRenderers() const { return m_CachedRenderers; }
    // The renderers' bounds in the group's local space; min +inf and max
    // -inf without any.
    void CalculateLocalBounds(Vector3f& min, Vector3f& max) const;
    float GetWorldSpaceScale() const;
    Vector3f GetWorldReferencePoint() const;

    void RegisterToManager();
    void UnregisterFromManager();

private:
    void RegisterCachedRenderers();

    Vector3f m_LocalReferencePoint;
    float m_Size = 1.0f;
    int32_t m_FadeMode = kLODFadeNone;
    bool m_AnimateCrossFading = false;
    dynamic_array<LOD> m_LODs;
    int32_t m_LODGroupIndex = -1;
    bool m_Enabled = true;
    dynamic_array<Renderer*> m_CachedRenderers;
};
