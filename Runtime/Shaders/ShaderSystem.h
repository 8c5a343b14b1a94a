#pragma once

// What the player asks of the shader system at start-up, per frame and at
// shutdown. (Whether the graphics processor can run the content is
// GetGraphicsApiRequirementError, GraphicsCaps.h.)

// Engine graphics start-up and shutdown: the default texture bindings of the
// property look-ups (ShaderLanguage.h) live in between. Start-up then finds
// the error shader once (the default runtime shader); shutdown destroys the
// default runtime shader (CleanupShaders, Shader.h).
void InitializeShaderSystem();
void CleanupShaderSystem();
bool IsShaderSystemInitialized();

// The queued shaders are processed once per frame: ProcessQueuedShaders
// (Shader.h).

// Writes the device's built-in time vectors ("_Time", "_SinTime", "_CosTime",
// "_PiTime", "orvex_DeltaTime") and colour-space constants. A negative time
// means the time manager's frame time since the level loaded (0 without one);
// the delta times are the time manager's, clamped to [0.005, 0.2]. Main
// thread, before rendering; nothing without a device.
void SetShaderTimeValues(float time);
