#pragma once
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDeviceGLES;

// The program that copies the engine's target to the screen: a full-screen
// textured quad. One per process, owned by the shell (made on the first
// copy, destroyed with the device). The device's thread only.
class PresentBlitter
{
public:
    // Compiles, checks and links the program and makes the quad's buffers
    // and states; nothing when it exists. A program that does not compile
    // or link is not kept (the cause is logged).
    static void Create(GfxDeviceGLES& device);
    static void Destroy();
    // Draws the texture of the id over the bound target; nothing without a
    // program.
    static void Draw(GfxDeviceGLES& device, TextureID texture);
    static bool HasProgram();
};
