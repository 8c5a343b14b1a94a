#pragma once

// The render settings' class callbacks for the built-in textures: the
// post-initialisation creates them once the graphics device exists, the
// clean-up destroys them at shutdown. The texture library, above the
// lighting directory, installs both operations when its classes are
// registered (RegisterTextureClasses). The render settings class passes the
// two callbacks to its registration:
//   IMPLEMENT_REGISTER_CLASS(RenderSettings, &RenderSettingsPostInitializeClass, nullptr,
//                            &RenderSettingsCleanupClass)
void RenderSettingsPostInitializeClass();
void RenderSettingsCleanupClass();

typedef void (*BuiltinTextureOperation)();
void SetBuiltinTextureOperations(BuiltinTextureOperation create, BuiltinTextureOperation destroy);
