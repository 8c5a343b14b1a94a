#pragma once

// The UI canvas module's two pre-render steps (update the canvases, then
// build their batches), which a camera rendered outside the registry's pass
// runs first; null until the canvas module registers them. Main thread.
typedef void (*CanvasPreRenderHook)();
void SetCanvasPreRenderHooks(CanvasPreRenderHook update, CanvasPreRenderHook batch);
// Each hook that is set, update first.
void RunCanvasPreRenderHooks();
