#pragma once

// The registries the shader language needs for the whole run (the keyword
// registry so far), made and destroyed by the start-up list at order 0.
void InitializeShaderLanguage(void* userData = nullptr);
void CleanupShaderLanguage(void* userData = nullptr);
