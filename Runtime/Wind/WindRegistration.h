#pragma once

// Puts the wind classes (WindZone, SpeedTreeWindAsset) in place of their
// placeholders; call before the engine registers its classes.
void RegisterWindClasses();
