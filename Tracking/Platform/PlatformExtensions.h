#pragma once
#include <cstdint>

#include "Tracking/Platform/CameraRecords.h"

// The functions of the platform extension table that this layer serves under
// their keys, with the signatures their callers cast the table's pointers to.
// The kit's start-up installs them (PLInstallPlatformHooks) before PLInit, so
// that a walk of the table reaches every key: the walk ends at the first key
// without a function.
//
// Render scheduling (RenderScheduler.h): the scheduled mode needs an
// application view, found in the view stand-in's windows, that answers the
// render-frame selector; the application's views answer none, so there
// "arrsm" (2) fails with kPLErrorFailed and renders follow the application's
// own display loop. The device identifier, item identifier and JPEG keys are
// in PlatformInfo.h; the projection and key-colour quad keys hold GL calls and
// are filled by the camera textures' library (PLInstallTextureHooks).

// "arrims", "arrgm", "arrsm", "arrsfl", "arrgfit", "arrsfi", "arrrr", "arrsp"
using PLRenderModeSupportedFunction = bool (*)(uint32_t mode);
using PLRenderGetModeFunction = int (*)(uint32_t* mode);
using PLRenderSetModeFunction = int (*)(uint32_t mode);
using PLRenderSetFrequencyFunction = int (*)(int32_t synchronous, int64_t synchronousRate, int64_t otherRate);
using PLRenderNoArgumentFunction = int (*)();
using PLRenderSetSelectorFunction = int (*)(const char* selectorName);
using PLRenderSetProjectionFunction = int (*)(const float* matrix4x4);
// "arrgrvr", "arrsrvr"
using PLGetRenderRotationFunction = int32_t (*)();
using PLSetRenderRotationFunction = int32_t (*)(int32_t code);
// "arcgs": bit 0 reachable over the cellular network, bit 1 otherwise.
using PLNetworkStatusFunction = int (*)(uint8_t* status);
// "arigdidr": the 20-byte digest of the device identifier, kind 5.
using PLDeviceIdDigestFunction = int (*)(uint8_t* buffer, uint32_t* size, int32_t* kind);
// "ariis", "arignp", "arigmcf"
using PLIntegerQueryFunction = int (*)();
// Text results, two-call protocol: "arigai", "arigav", "arigdid", "arighid",
// "arigm", "arigmn", "arigosn", "arigosv", "arigkv", "arigmid", and
// "ariguuid" (32 hexadecimal digits and a zero).
using PLTextQueryFunction = int (*)(char* buffer, uint32_t* size);
// "aricsturie": the text percent-escaped for use inside a URL (the buffer may
// be the text itself).
using PLEscapeUrlFunction = int (*)(const char* text, char* buffer, uint32_t* size);
// "arie": a grey or NV12 image as JPEG bytes at quality / 100 (the receiver
// frees them with operator delete[]); other formats -1.
using PLEncodeJpegFunction = int (*)(const ARImageBuffer_* image, void* reserved, uint8_t** bytes, uint32_t* length,
                                     int32_t quality);
// "arritq" and "arrdtq": the key-colour textured quad.
using PLQuadProgramFunction = int (*)();
using PLQuadDrawFunction = int (*)(void* texture, const float* projection, const float* modelView,
                                   const float* textureCoordinates, int32_t x, int32_t y, int32_t width,
                                   int32_t height, float quadWidth, float quadHeight, const float* keyColour);

// The stored render mode (0 off, 2 scheduled) and render rate, for tests.
uint32_t PLRenderMode();
int64_t PLRenderFrequency();

// Installs the hooks of every area of this layer (folders, camera, capture
// sizes) and fills every key of the extension table.
void PLInstallPlatformHooks();
