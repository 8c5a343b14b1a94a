// OrvexEngine.Display: the extents and buffers of a display's surface, its
// rendering resolution; activation and parameters do nothing on this
// platform, and the mouse is never on another display. The handle is the
// screen's native pointer, which the shell looks up among its connections.
#include "Classes/Orvex/DisplayManager.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
// OrvexEngine.RenderBuffer: the render texture's InstanceID, then the buffer.
struct ScriptingRenderBuffer
{
    int32_t m_RenderTextureInstanceID;
    void* m_BufferPtr;
};

void Display_GetSystemExtImpl(void* nativeDisplay, int32_t* w, int32_t* h)
{
    OrvexGetDisplaySystemExtents(nativeDisplay, w, h);
}

void Display_GetRenderingExtImpl(void* nativeDisplay, int32_t* w, int32_t* h)
{
    OrvexGetDisplayRenderingExtents(nativeDisplay, w, h);
}

void Display_GetRenderingBuffersImpl(void* nativeDisplay, ScriptingRenderBuffer* color, ScriptingRenderBuffer* depth)
{
    RenderSurfaceBase* colorBuffer = nullptr;
    RenderSurfaceBase* depthBuffer = nullptr;
    OrvexGetDisplayRenderingBuffers(nativeDisplay, &colorBuffer, &depthBuffer);
    color->m_BufferPtr = colorBuffer;
    depth->m_BufferPtr = depthBuffer;
}

void Display_SetRenderingResolutionImpl(void* nativeDisplay, int32_t w, int32_t h)
{
    OrvexSetDisplayRenderingResolution(nativeDisplay, w, h);
}

void Display_ActivateDisplayImpl(void* nativeDisplay, int32_t width, int32_t height, int32_t refreshRate)
{
    OrvexActivateDisplay(nativeDisplay, width, height, refreshRate);
}

void Display_SetParamsImpl(void* nativeDisplay, int32_t width, int32_t height, int32_t x, int32_t y)
{
    OrvexSetDisplayParams(nativeDisplay, width, height, x, y);
}

int32_t Display_RelativeMouseAtImpl(int32_t x, int32_t y, int32_t* rx, int32_t* ry)
{
    return OrvexRelativeMouseAt(x, y, rx, ry);
}
}

void CollectDisplayBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Display::GetSystemExtImpl", &Display_GetSystemExtImpl),
        InternalCall("OrvexEngine.Display::GetRenderingExtImpl", &Display_GetRenderingExtImpl),
        InternalCall("OrvexEngine.Display::GetRenderingBuffersImpl", &Display_GetRenderingBuffersImpl),
        InternalCall("OrvexEngine.Display::SetRenderingResolutionImpl", &Display_SetRenderingResolutionImpl),
        InternalCall("OrvexEngine.Display::ActivateDisplayImpl", &Display_ActivateDisplayImpl),
        InternalCall("OrvexEngine.Display::SetParamsImpl", &Display_SetParamsImpl),
        InternalCall("OrvexEngine.Display::RelativeMouseAtImpl", &Display_RelativeMouseAtImpl),
    });
}
