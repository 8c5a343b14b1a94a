#pragma once

// Puts PreloadData (150) in place of its placeholder; before the engine's
// classes register.
void RegisterPreloadClasses();
