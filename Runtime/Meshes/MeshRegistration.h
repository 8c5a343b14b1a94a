#pragma once

// The mesh class, the mesh renderer and its hand-over from the mesh filter in
// place of their placeholders; before the engine's classes register.
void RegisterMeshClasses();
