#pragma once

// What the player asks of the shader system at start-up, per frame and at
// shutdown. The shader system itself comes with its subsystem; until then
// nothing needs doing at these points. (Whether the graphics processor can
// run the content is GetGraphicsApiRequirementError, GraphicsCaps.h.)

void InitializeShaderSystem();
void CleanupShaderSystem();
bool IsShaderSystemInitialized();

// Shaders whose keyword state changed during the frame (end of frame).
void ProcessShadersWithChangedKeywords();

// The time the shaders see; a negative time means the time manager's current
// time (0 before it exists).
void SetShaderTimeParameters(float time);
float GetShaderTimeParameter();
