#pragma once
#include "Platform/FMOD/fmod.h"

// The 27 reverb environments that reverb zones and reverb filters choose
// from: 0 "off" and 1 "generic" through 26 "psychotic".
constexpr int kReverbPresetCount = 27;

// The environment of a preset number 0 ... 26; null for any other (the
// user's own values).
const FMOD::FMOD_REVERB_PROPERTIES* GetReverbPreset(int preset);
