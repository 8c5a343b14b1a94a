#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class RenderTexture;
class Texture;

// A reflection probe (class 215): a cube map of its surroundings for the
// renderers inside its box: baked, custom, or rendered at run time. Joins
// the reflection-probe manager while active and enabled. Main thread.
class ReflectionProbe : public Behaviour
{
    REGISTER_DERIVED_CLASS(ReflectionProbe, Behaviour, 215)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kTypeCube = 0,
        kTypeCard = 1
    };
    enum
    {
        kModeBaked = 0,
        kModeRealtime = 1,
        kModeCustom = 2
    };
    enum
    {
        kRefreshOnAwake = 0,
        kRefreshEveryFrame = 1,
        kRefreshViaScripting = 2
    };

    ReflectionProbe(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void OnAfterLoad(int mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    int GetRefreshMode() const { return m_RefreshMode; }
    void SetRefreshMode(int mode) { m_RefreshMode = mode; }
    int GetTimeSlicingMode() const { return m_TimeSlicingMode; }
    int GetResolution() const { return m_Resolution; }
    void SetResolution(int resolution) { m_Resolution = resolution; }
    int GetImportance() const { return m_Importance; }
    void SetImportance(int importance) { m_Importance = importance; }
    const Vector3f& GetBoxSize() const { return m_BoxSize; }
    void SetBoxSize(const Vector3f& size) { m_BoxSize = size; }
    const Vector3f& GetBoxOffset() const { return m_BoxOffset; }
    void SetBoxOffset(const Vector3f& offset) { m_BoxOffset = offset; }
    float GetNearClip() const { return m_NearClip; }
    void SetNearClip(float value) { m_NearClip = value; }
    float GetFarClip() const { return m_FarClip; }
    void SetFarClip(float value) { m_FarClip = value; }
    float GetShadowDistance() const { return m_ShadowDistance; }
    float GetIntensityMultiplier() const { return m_IntensityMultiplier; }
    void SetIntensityMultiplier(float value) { m_IntensityMultiplier = value; }
    bool GetHDR() const { return m_HDR; }
    void SetHDR(bool hdr) { m_HDR = hdr; }
    bool GetBoxProjection() const { return m_BoxProjection; }
    void SetBoxProjection(bool on) { m_BoxProjection = on; }
    uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(uint32_t mask) { m_CullingMask = mask; }
    uint32_t GetClearFlags() const { return m_ClearFlags; }
    void SetClearFlags(uint32_t flags) { m_ClearFlags = flags; }
    const ColorRGBAf& GetBackgroundColor() const { return m_BackGroundColor; }
    void SetBackgroundColor(const ColorRGBAf& color) { m_BackGroundColor = color; }
    bool GetUseOcclusionCulling() const { return m_UseOcclusionCulling; }
    void SetTimeSlicingMode(int mode) { m_TimeSlicingMode = mode; }
    void SetBakedTexture(Texture* texture);
    void SetCustomBakedTexture(Texture* texture);

    // The texture the probe supplies by its mode: baked, custom, or the
    // realtime one once it holds a result (else the built-in default cube,
    // null here); an unknown mode logs "Unknown probe mode: %d" and gives
    // none. defaultCube tells the caller to use the default cube.
    Texture* GetSuppliedTexture(bool& defaultCube) const;

    // Run-time state, kept by the manager.
    int dataIndex = -1;
    bool needsRender = true;
    bool hasResult = false;
    bool refreshPending = false;
    int lastRequestFrame = -1;
    int lastResultFrame = -9999;
    // Made by the first finished refresh, destroyed when the probe leaves.
    PPtr<RenderTexture> realtimeTexture;
    // The manager's scratch pair held during a refresh, -1 none.
    int scratchPair = -1;

private:
    int m_Type = 0;
    int m_Mode = 0;
    int m_RefreshMode = 0;
    int m_TimeSlicingMode = 0;
    int m_Resolution = 128;
    int m_UpdateFrequency = 0;
    int m_Importance = 1;
    Vector3f m_BoxSize = Vector3f(10, 10, 10);
    Vector3f m_BoxOffset = Vector3f(0, 0, 0);
    float m_NearClip = 0.3f;
    float m_FarClip = 1000.0f;
    float m_ShadowDistance = 100.0f;
    uint32_t m_ClearFlags = 1;
    ColorRGBAf m_BackGroundColor = ColorRGBAf(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    uint32_t m_CullingMask = 0xFFFFFFFFu;
    float m_IntensityMultiplier = 1.0f;
    bool m_HDR = true;
    bool m_BoxProjection = false;
    bool m_RenderDynamicObjects = false;
    bool m_UseOcclusionCulling = true;
    PPtr<Texture> m_CustomBakedTexture;
    PPtr<Texture> m_BakedTexture;
};
