#pragma once
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
// The device capabilities shadows and grab passes need (render textures with
// depth), set for the holder's lifetime; the record before comes back
// afterwards.
class RenderTextureCapsScope
{
public:
    RenderTextureCapsScope() : m_Saved(GetGraphicsCaps())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        AllowRenderTextures(caps);
        caps.hasRenderToTexture = true;
    }
    ~RenderTextureCapsScope() { GetGraphicsCaps() = m_Saved; }
    RenderTextureCapsScope(const RenderTextureCapsScope&) = delete;
    RenderTextureCapsScope& operator=(const RenderTextureCapsScope&) = delete;

private:
    GraphicsCaps m_Saved;
};
}
