#pragma once
#include <cstdint>

struct PLStopwatch;

// What the platform layer's start-up sets up for the camera textures: two
// stopwatches timing the texture render ("TextureRenderTime") and bind
// ("TextureBindTime") operations, from the first start-up step to shutdown,
// and the GL query name through which the texture code asks for the current
// framebuffer binding, from the second step on (0 before).
constexpr uint32_t kPLFramebufferBindingQuery = 0x8CA6;  // GL_FRAMEBUFFER_BINDING

PLStopwatch* PLCameraTextureRenderStopwatch();
PLStopwatch* PLCameraTextureBindStopwatch();
uint32_t PLCameraTextureFramebufferQuery();
