#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class Cubemap;
class Texture2D;
class Texture3D;

// The small textures that exist without any asset (neutral colours, a flat
// normal map, a random-rotation table, a grey ramp, a halo, the light
// attenuation curve, a specular lookup, dither masks, black and neutral cube
// maps and volumes), made once from generator functions after the graphics
// device exists and bound as built-in shader textures. Main thread.

// A texture made by code (hide flags 61, anisotropy 0, the name when given)
// of the size and format, a mipmap chain when mipmapped, each texel filled
// by fill row after row from row 0, then uploaded.
typedef void (*BuiltinTextureFill)(Texture2D& texture, uint8_t* texel, int x, int y, int width, int height);
Texture2D* CreateBuiltinTexture(const char* name, int width, int height, int format, BuiltinTextureFill fill,
                                int colorSpace, bool mipmapped);
// The GUI's 16 x 16 alpha clip texture "OrvexGUIClip": 255 inside, 0 on the
// outer ring, point filtered and clamped.
Texture2D* CreateGUIClipTexture();

// Creates every built-in texture and binds them; later calls do nothing
// until DestroyBuiltinTextures. Nothing without a graphics device.
void CreateBuiltinTextures();
// Binds the built-in textures to the device's built-in texture properties
// with their texel-size and decode vectors; a missing one clears its
// property.
void BindBuiltinTextures();
// Destroys them and forgets the defaults (shutdown; tests).
void DestroyBuiltinTextures();

Texture2D* GetWhiteTexture();
Texture2D* GetBlackTexture();
Texture2D* GetAttenuationTexture();
Texture2D* GetHaloTexture();
Cubemap* GetBlackCubeTexture();
TextureID GetBlackTextureID();
TextureID GetBlackCubeTextureID();
// The default device texture of a dimension: 2 and 5 the 2D one, 3 the
// volume one (none without volume textures), 4 the cube; none for 0 and 1.
TextureID GetDefaultTextureID(int dimension);
// The remaining built-ins, by name for the engine's other users.
Texture2D* GetBuiltinTexture2D(const char* name);
Texture3D* GetDitherMask3DTexture();

// The light attenuation curve at t in [0, 1] (1 / (1 + 25 t), fading to 0
// from t = 0.64), as the attenuation texture stores it.
float LightAttenuationAt(float t);
