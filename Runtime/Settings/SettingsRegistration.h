#pragma once

// Puts the settings classes (PlayerSettings 129, BuildSettings 141,
// RuntimeInitializeOnLoadManager 300) in place of their placeholders; before
// the engine's classes register.
void RegisterSettingsClasses();
