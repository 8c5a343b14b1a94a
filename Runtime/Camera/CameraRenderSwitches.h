#pragma once
// Whether applying a pass sets its stencil state (render loops switch it off
// while they own the stencil state); on at start.
bool GetApplyPassStencil();
void SetApplyPassStencil(bool apply);
// The scene's fog mode (0 off, 1 linear, 2 exp, 3 exp2), which passes whose
// fog mode is -1 take; 0 until render settings set it.
int GetSceneFogMode();
void SetSceneFogMode(int mode);
