/*
 * Stores two callbacks and runs them in a fixed order; setting them replaces the earlier pair, and
 * null switches a step off.
 */
#include "Runtime/UI/CanvasHooks.h"

namespace
{
// Main thread.
CanvasPreRenderHook g_CanvasUpdate = nullptr;
CanvasPreRenderHook g_CanvasBatch = nullptr;
}

void SetCanvasPreRenderHooks(CanvasPreRenderHook update, CanvasPreRenderHook batch)
{
    g_CanvasUpdate = update;
    g_CanvasBatch = batch;
}

void RunCanvasPreRenderHooks()
{
    if (g_CanvasUpdate != nullptr)
        g_CanvasUpdate();
    if (g_CanvasBatch != nullptr)
        g_CanvasBatch();
}
