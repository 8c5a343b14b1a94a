#pragma once
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
// The device capabilities shadows need (render textures with depth), set
// for the holder's lifetime; the record before comes back afterwards.
class ShadowCapsScope
{
public:
    ShadowCapsScope() : m_Saved(GetGraphicsCaps())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        AllowRenderTextures(caps);
        caps.hasRenderToTexture = true;
    }
    ~ShadowCapsScope() { GetGraphicsCaps() = m_Saved; }
    ShadowCapsScope(const ShadowCapsScope&) = delete;
    ShadowCapsScope& operator=(const ShadowCapsScope&) = delete;

private:
    GraphicsCaps m_Saved;
};
}
