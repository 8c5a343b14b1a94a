#pragma once
#include <cstdint>

struct ARRenderingTexture;

// As arRenderingTextureCreateForCamera (no texture name or size), but without
// the camera output: for camera formats the capture stand-in cannot deliver
// (NV21), whose frames a test builds itself.
ARRenderingTexture* arRenderingTextureCreateWithoutOutputForTests(uintptr_t camera, const float* scale,
                                                                  const uint32_t* format, const int32_t* exactSize);
