#pragma once

// Puts the sprite, line, trail and billboard renderers and the billboard
// asset in place of their placeholders and installs the device's billboard
// instance writer; with the mesh classes, before the engine's classes
// register.
void RegisterRendererComponentClasses();
