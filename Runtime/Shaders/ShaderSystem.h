#pragma once
#include <string>

// What the player asks of the shader system at start-up, per frame and at
// shutdown. The shader system itself comes with its subsystem; until then
// nothing needs doing at these points and no content asks for more than the
// device offers.

// An empty text when the graphics processor can run the content's shaders,
// else the reason (the player prints it and does not start).
std::string CheckGpuRequirements();
// The shader subsystem puts its check behind CheckGpuRequirements (null: no
// check). Until it does, every graphics processor meets the requirement.
typedef std::string (*GpuRequirementsCheck)();
void SetGpuRequirementsCheck(GpuRequirementsCheck check);

void InitializeShaderSystem();
void CleanupShaderSystem();
bool IsShaderSystemInitialized();

// Shaders whose keyword state changed during the frame (end of frame).
void ProcessShadersWithChangedKeywords();

// The time the shaders see; a negative time means the time manager's current
// time (0 before it exists).
void SetShaderTimeParameters(float time);
float GetShaderTimeParameter();
