#pragma once
// The text rendering module: the seam between the engine and text layout.
// It registers the text classes, makes the one module object behind
// TextRendering::ITextRendering (the registry's entry 6, null before the
// module's start-up and after its shutdown: every caller tests it), expires
// cached text meshes each frame (player-loop slot 23) and hands its flushes
// and rebuilds to the engine's callback lists. Main thread.
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"

// The text classes in their order (the font; GUIText and TextMesh once built),
// and the module's registration with the module callback lists; call before
// the engine registers its classes.
void RegisterTextRenderingClasses();
// Lists 0, 1 and 2 of the module callback table: create, pass, destroy.
void RegisterTextRenderingModuleCallbacks(RuntimeModuleCallbacks& callbacks);
void CreateTextRenderingModule();
void DestroyTextRenderingModule();
// Player-loop slot 23: the cache's expiry.
void OnTextRenderingFrame();
