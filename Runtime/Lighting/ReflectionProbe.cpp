/*
 * Holds a reflection probe's settings and decides which texture it supplies. Transfer moves the
 * settings to and from storage and CheckConsistency brings them into range, while OnAfterLoad asks
 * the probe manager for a render and turns HDR off where the device cannot render to it.
 * AddToManager and RemoveFromManager join and leave that manager, and leaving also destroys the
 * realtime texture. GetSuppliedTexture chooses by mode, and gives the realtime texture just when
 * hasResult is set.
 */
#include "Runtime/Lighting/ReflectionProbe.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/Word.h"

IMPLEMENT_REGISTER_CLASS(ReflectionProbe, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ReflectionProbe)

ReflectionProbe::ReflectionProbe(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

template<class TransferFunction>
void ReflectionProbe::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_RefreshMode, "m_RefreshMode");
    transfer.Transfer(m_TimeSlicingMode, "m_TimeSlicingMode");
    transfer.Transfer(m_Resolution, "m_Resolution");
    transfer.Transfer(m_UpdateFrequency, "m_UpdateFrequency");
    transfer.Transfer(m_Importance, "m_Importance");
    transfer.Transfer(m_BoxSize, "m_BoxSize");
    transfer.Transfer(m_BoxOffset, "m_BoxOffset");
    transfer.Transfer(m_NearClip, "m_NearClip");
    transfer.Transfer(m_FarClip, "m_FarClip");
    transfer.Transfer(m_ShadowDistance, "m_ShadowDistance");
    transfer.Transfer(m_ClearFlags, "m_ClearFlags");
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor");
    BitField mask(m_CullingMask);
    transfer.Transfer(mask, "m_CullingMask");
    // The mask travels in a BitField copy, so it has to be copied back or a value just read would
    // be lost; when writing, this changes nothing.
    m_CullingMask = mask.m_Bits;
    transfer.Transfer(m_IntensityMultiplier, "m_IntensityMultiplier");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_BoxProjection, "m_BoxProjection");
    transfer.Transfer(m_RenderDynamicObjects, "m_RenderDynamicObjects");
    transfer.Transfer(m_UseOcclusionCulling, "m_UseOcclusionCulling");
    // Four bools stand before this point, so the stream is aligned again ahead of the texture
    // references.
    transfer.Align();
    transfer.Transfer(m_CustomBakedTexture, "m_CustomBakedTexture");
    transfer.Transfer(m_BakedTexture, "m_BakedTexture");
}

void ReflectionProbe::Reset()
{
    // Settings alone are put back: the texture references and the manager's run-time state stay as
    // they are.
    Super::Reset();
    m_Type = kTypeCube;
    m_Mode = kModeBaked;
    m_RefreshMode = kRefreshOnAwake;
    m_TimeSlicingMode = 0;
    m_Resolution = 128;
    m_UpdateFrequency = 0;
    m_Importance = 1;
    m_BoxSize = Vector3f(10, 10, 10);
    m_BoxOffset = Vector3f(0, 0, 0);
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_ShadowDistance = 100.0f;
    m_ClearFlags = 1;
    m_BackGroundColor = ColorRGBAf(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    m_CullingMask = 0xFFFFFFFFu;
    m_IntensityMultiplier = 1.0f;
    m_HDR = true;
    m_BoxProjection = false;
    m_RenderDynamicObjects = false;
    m_UseOcclusionCulling = true;
}

void ReflectionProbe::CheckConsistency()
{
    Super::CheckConsistency();
    // There is no upper limit here; CreateProbeTexture cuts the size down to what the device can
    // make.
    m_Resolution = std::max(m_Resolution, 2);
    m_UpdateFrequency = std::max(m_UpdateFrequency, 0);
    // NaN fails every comparison: it takes the least value too.
    if (!(m_NearClip >= 0.01f))
        m_NearClip = 0.01f;
    if (!(m_ShadowDistance >= 0.0f))
        m_ShadowDistance = 0.0f;
    // Uses the near plane as corrected above: near 0 and far 0 become 0.01 and 0.01001.
    if (!(m_FarClip >= m_NearClip + 0.00001f))
        m_FarClip = m_NearClip + 0.00001f;
    if (!(m_IntensityMultiplier >= 0.0f))
        m_IntensityMultiplier = 0.0f;
}

void ReflectionProbe::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    if (m_RefreshMode != kRefreshViaScripting)
        if (ReflectionProbes* probes = GetReflectionProbesPtr())
            probes->RenderProbeNow(*this);
    if (m_Mode == kModeRealtime && m_HDR && IsGfxDevice())
    {
        const int format = GetGfxDevice().GetDefaultHDRRTFormat();
        // The range test comes first because the format indexes the caps table; a format outside
        // the range counts as unsupported.
        const bool supported = format >= 0 && format < RenderTexture::kFormatMaximum &&
                               GetGraphicsCaps().renderTextureFormatSupported[format];
        if (!supported)
        {
            LogMessage("HDR Render Texture not supported, disabling HDR on reflection probe.", 0, "", __LINE__,
                       kLogModeWarning, GetInstanceID());
            // From here on CreateProbeTexture picks the device's default format instead of the HDR
            // one, and the scratch key changes too.
            m_HDR = false;
        }
    }
}

void ReflectionProbe::AddToManager()
{
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->AddProbe(*this);
}

void ReflectionProbe::RemoveFromManager()
{
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->RemoveProbe(*this);
    // Cleared after RemoveProbe, so the index is still there while the manager lets the probe go.
    dataIndex = -1;
    hasResult = false;
    refreshPending = false;
    if (RenderTexture* texture = realtimeTexture.Dereference())
        DestroySingleObject(texture);
    // Emptied so that the next finished refresh makes a new texture.
    realtimeTexture = PPtr<RenderTexture>();
}

void ReflectionProbe::SetBakedTexture(Texture* texture)
{
    m_BakedTexture = PPtr<Texture>(texture);
}

void ReflectionProbe::SetCustomBakedTexture(Texture* texture)
{
    m_CustomBakedTexture = PPtr<Texture>(texture);
}

Texture* ReflectionProbe::GetSuppliedTexture(bool& defaultCube) const
{
    defaultCube = false;
    switch (m_Mode)
    {
    // A missing baked or custom texture gives null with defaultCube false, which sets it apart
    // from a realtime probe that has no result yet.
    case kModeBaked: return m_BakedTexture.Dereference();
    case kModeCustom: return m_CustomBakedTexture.Dereference();
    case kModeRealtime:
        if (hasResult)
            if (RenderTexture* texture = realtimeTexture.Dereference())
                return texture;
        defaultCube = true;
        return nullptr;
    default:
        LogMessage(Format("Unknown probe mode: %d", m_Mode).c_str(), 0, "", __LINE__, kLogModeError, GetInstanceID());
        return nullptr;
    }
}
