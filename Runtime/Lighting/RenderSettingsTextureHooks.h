#pragma once

// The render settings' class callbacks for the built-in textures: the
// post-initialisation creates them once the graphics device exists, the
// clean-up destroys them at shutdown. The texture library, above the
// lighting directory, installs both operations when its classes are
// registered (RegisterTextureClasses). The player creates the device between
// the class post-initialisation and graphics-initialisation passes, so the
// first runs in the graphics-initialisation slot of RenderSettings'
// registration (RenderSettings.cpp).
void RenderSettingsPostInitializeClass();
void RenderSettingsCleanupClass();

typedef void (*BuiltinTextureOperation)();
void SetBuiltinTextureOperations(BuiltinTextureOperation create, BuiltinTextureOperation destroy);
