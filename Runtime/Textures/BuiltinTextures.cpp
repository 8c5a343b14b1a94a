/*
 * Generates the engine's built-in textures in code and makes them available to shaders and C++
 * callers. CreateBuiltinTextures runs once until DestroyBuiltinTextures resets it: it fills each
 * texture through a per-texel generator, records the instance ID in g_Builtins, sets the
 * per-dimension defaults and ends by binding the textures to shader property names. The getters
 * look the ID up again on each call, so they return null for a texture that was not made or no
 * longer exists. Creation needs a graphics device.
 */
#include "Runtime/Textures/BuiltinTextures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"
#include "Runtime/Utilities/Random.h"

namespace
{
constexpr uint32_t kBuiltinHideFlags = 61;
// Colour-space values for SetColorSpaceNoApply. Textures holding data, such as masks, ramps,
// normals and lookup tables, use linear; the plain colours use sRGB.
constexpr int kLinear = 0;
constexpr int kSRGB = 1;

// The references, by instance ID (0 until made).
enum BuiltinSlot
{
    kWhite,
    kBlack,
    kBlackCube,
    kAttenuation,
    kHalo,
    kDither2D,
    kDither3D,
    kRandomRotation,
    kNormalMap,
    kRed,
    kGrey,
    kGreyRamp,
    kSpecularLookup,
    kDefault2D,
    kDefault3D,
    kDefaultCube,
    // Must stay last, as it sizes g_Builtins.
    kSlotCount
};
// Instance IDs rather than pointers, so no pointer here can dangle when an object is destroyed
// elsewhere.
InstanceID g_Builtins[kSlotCount] = {};
bool g_Created = false;
// The rotation table's generator, at seed 0 from program start.
Rand g_RotationRandom(0);

template<class T>
T* Resolve(BuiltinSlot slot)
{
    // Null has three causes: an empty slot, an object no longer loaded, or one of another class.
    // kDither3D, for example, stays 0 on a device without 3D textures.
    return g_Builtins[slot] != 0 ? dynamic_cast<T*>(FindLoadedObject(g_Builtins[slot])) : nullptr;
}

// A generator writes exactly one texel, and its byte count must match the format the texture is
// created with, because the fill loops step by GetBytesPerPixel.
typedef BuiltinTextureFill Generator2D;
typedef void (*GeneratorVolume)(uint8_t* texel, int x, int y, int z, int width, int height, int depth);
typedef void (*GeneratorCube)(uint8_t* texel, float x, float y, float z);

// Writes four bytes, so it suits four-byte formats such as RGBA32 and would overrun an Alpha8 or
// R16 texel.
void Store(uint8_t* texel, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = a;
}

Texture2D* CreateBuiltinTexture2D(BuiltinSlot slot, const char* name, int width, int height, int format,
                                  Generator2D generator, int colorSpace, bool mipMaps)
{
    Texture2D* texture = CreateBuiltinTexture(name, width, height, format, generator, colorSpace, mipMaps);
    // A failed creation leaves the slot at 0, which Resolve turns into null.
    if (texture != nullptr)
        g_Builtins[slot] = texture->GetInstanceID();
    return texture;
}

// Engine-made objects of the other texture classes, as CreateTexture2DFromCode
// makes a Texture2D.
template<class T>
T* CreateFromCode()
{
    Object* object = Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault);
    T* texture = dynamic_cast<T*>(object);
    // An object of an unexpected class is destroyed here, since nobody else would hold a reference
    // to it.
    if (texture == nullptr)
    {
        if (object != nullptr)
            DestroySingleObject(object);
        return nullptr;
    }
    texture->Reset();
    texture->OnAfterLoad(4);
    return texture;
}

// Face f, texel (x, y) of size N: the OpenGL cube-map face orientation.
void FaceDirection(int face, int x, int y, int size, float& dx, float& dy, float& dz)
{
    // Maps texel indices to -1 up to, but not including, 1: with size 4 the values are -1, -0.5, 0
    // and 0.5. The resulting direction is not normalised.
    const float u = 2.0f * static_cast<float>(x) / static_cast<float>(size) - 1.0f;
    const float v = 2.0f * static_cast<float>(y) / static_cast<float>(size) - 1.0f;
    switch (face)
    {
    case 0: dx = 1.0f, dy = -v, dz = -u; break;
    case 1: dx = -1.0f, dy = -v, dz = u; break;
    case 2: dx = u, dy = 1.0f, dz = v; break;
    case 3: dx = u, dy = -1.0f, dz = -v; break;
    case 4: dx = u, dy = -v, dz = 1.0f; break;
    default: dx = -u, dy = -v, dz = -1.0f; break;
    }
}

Cubemap* CreateBuiltinCubemap(BuiltinSlot slot, const char* name, int size, int format, GeneratorCube generator,
                              int colorSpace)
{
    Cubemap* cube = CreateFromCode<Cubemap>();
    if (cube == nullptr)
        return nullptr;
    cube->SetHideFlags(kBuiltinHideFlags);
    cube->InitTexture(size, size, format, 0, 6);
    cube->SetColorSpaceNoApply(colorSpace);
    cube->SetName(name);
    if (SharedTextureData* data = cube->GetTextureData())
    {
        const int bytes = GetBytesPerPixel(format);
        for (int face = 0; face < 6; ++face)
        {
            // Each face starts one image size after the previous one, and its rows follow without
            // gaps, so the pointer is recomputed per face and only advanced within it.
            uint8_t* texel = data->GetData() + static_cast<size_t>(face) * static_cast<size_t>(data->GetImageSize());
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x, texel += bytes)
                {
                    float dx, dy, dz;
                    FaceDirection(face, x, y, size, dx, dy, dz);
                    generator(texel, dx, dy, dz);
                }
        }
    }
    cube->UpdateImageDataDontTouchMipmap();
    // Clamping stops filtering at a face's edge from wrapping round to its opposite edge.
    cube->GetSettings().m_WrapMode = kTexWrapClamp;
    cube->ApplySettings();
    g_Builtins[slot] = cube->GetInstanceID();
    return cube;
}

Texture3D* CreateBuiltinTexture3D(BuiltinSlot slot, const char* name, int width, int height, int depth, int format,
                                  GeneratorVolume generator, int colorSpace)
{
    Texture3D* texture = CreateFromCode<Texture3D>();
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(kBuiltinHideFlags);
    texture->InitTexture(width, height, depth, format, false);
    texture->SetColorSpaceNoApply(colorSpace);
    texture->SetName(name);
    // Texels are laid out with x fastest, then y, then z, so one running pointer covers the whole
    // volume. Without image data the fill is skipped, but the texture is still recorded.
    if (uint8_t* texel = texture->GetImageDataPointer())
    {
        const int bytes = GetBytesPerPixel(format);
        for (int z = 0; z < depth; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x, texel += bytes)
                    generator(texel, x, y, z, width, height, depth);
    }
    texture->UpdateImageData(false);
    g_Builtins[slot] = texture->GetInstanceID();
    return texture;
}

void ClampAndApply(Texture* texture)
{
    // Accepting null lets the creators' results be passed straight in. Clamping matters for the
    // lookup tables: with wrapping, a filtered sample at the end of the attenuation table would
    // mix in the full brightness of its first texel.
    if (texture == nullptr)
        return;
    texture->GetSettings().m_WrapMode = kTexWrapClamp;
    texture->ApplySettings();
}

// ---- the generators

uint8_t Encode(float t)
{
    // Maps -1..1 to a byte with rounding: -1 gives 0, 0 gives 128 and 1 gives 255. The clamp
    // catches values slightly outside the range.
    return static_cast<uint8_t>(std::clamp(t * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f + 0.5f);
}

void RandomRotation(Texture2D&, uint8_t* texel, int, int, int, int)
{
    // Each texel advances the shared generator once, so the table depends on the seed and on the
    // order in which texels are filled.
    g_RotationRandom.Get();
    // The low 23 bits are scaled to a fraction of one, then to an angle in radians over a full
    // turn.
    const float angle = static_cast<float>(g_RotationRandom.w & 0x7FFFFFu) * 1.192093e-7f * 6.2831855f;
    const float s = std::sin(angle), c = std::cos(angle);
    // The four channels are a 2x2 rotation matrix, row by row: (c, -s) and (s, c). Angle 0 is
    // stored as 255, 128, 128, 255, and a shader has to map the bytes back to -1..1.
    Store(texel, Encode(c), Encode(-s), Encode(s), Encode(c));
}

void Halo(Texture2D&, uint8_t* texel, int x, int y, int width, int height)
{
    const int cx = width / 2, cy = height / 2;
    const float dx = static_cast<float>(x - cx) / static_cast<float>(cx);
    const float dy = static_cast<float>(y - cy) / static_cast<float>(cy);
    // The squared distance from the centre, with 1 at the rim, so no square root is needed. In the
    // 64x64 texture, texel (48, 32) has dx 0.5 and d 0.25 and stores 191; the corners lie beyond
    // the rim and store 0.
    const float d = dx * dx + dy * dy;
    texel[0] = d > 1.0f ? 0 : static_cast<uint8_t>((1.0f - d) * 255.0f + 0.5f);
}

bool SupportsR16()
{
    // Decides both the format and the generator of the attenuation and specular tables.
    return GetGraphicsCaps().textureFormatSupported[kTexFormatR16];
}

void Attenuation16(Texture2D&, uint8_t* texel, int x, int, int, int)
{
    // The divisor is the table's width in CreateBuiltinTextures and must change with it. Texel 512
    // is t = 0.5, where the curve gives 1/13.5, stored as 4854 here and as 19 in the 8-bit
    // version.
    const uint16_t value = static_cast<uint16_t>(LightAttenuationAt(static_cast<float>(x) / 1024.0f) * 65535.0f + 0.5f);
    // Copied bytewise because the destination is a byte pointer; the value lands in the machine's
    // own byte order.
    std::memcpy(texel, &value, 2);
}

void Attenuation8(Texture2D&, uint8_t* texel, int x, int, int, int)
{
    texel[0] = static_cast<uint8_t>(LightAttenuationAt(static_cast<float>(x) / 1024.0f) * 255.0f + 0.5f);
}

float SpecularLookup(int x, int y, int width, int height)
{
    // The fourth root spends most columns on values near 1, where a highlight changes fastest: in
    // a table 256 wide, column 16 already stands for about 0.5.
    const float nh = std::pow(static_cast<float>(x) / static_cast<float>(width - 1), 0.25f);
    // Subtracting 0.5 instead of 1 keeps r below 1; with 64 rows the last one reaches about 0.992.
    const float r = static_cast<float>(y) / (static_cast<float>(height) - 0.5f);
    float p = std::log2((1.0f - r) * 0.968f + 0.03f);
    // The logarithm's argument stays between 0.03 and 0.998, so p is never zero before this
    // division, and squaring drops its negative sign. With 64 rows the exponent falls from about 3
    // million in the first row to about 1.1 in the last.
    p = (10.0f / p) * (10.0f / p) * 0.25f;
    // A normalised power-law highlight, (p + 2) / 2π times nh to the power p, scaled down and
    // clamped to fit an unsigned texel.
    float v = std::clamp((p + 2.0f) / 6.2831855f * std::pow(nh, p) / 445.72195f, 0.0f, 1.0f);
    // Applies the sRGB encoding curve to the value itself. The texture is created as linear, so
    // sampling returns the encoded value and the shader has to undo the curve.
    if (v <= 0.0f)
        v = 0.0f;
    else if (v <= 0.0031308f)
        v = v * 12.92f;
    else if (v < 1.0f)
        v = 1.055f * std::pow(v, 0.41666f) - 0.055f;
    else
        v = std::pow(1.0f, 0.45454547f);
    // Fades the last column to zero for the smallest r, where the exponent is enormous. With 64
    // rows, row 0 becomes 0, row 1 is scaled by about 0.31, row 3 by about 0.94, and row 4 onwards
    // is untouched.
    if (r <= 0.05f && x >= width - 1)
        v *= r / 0.05f;
    return v;
}

void Specular16(Texture2D&, uint8_t* texel, int x, int y, int width, int height)
{
    const uint16_t value = static_cast<uint16_t>(SpecularLookup(x, y, width, height) * 65535.0f + 0.5f);
    std::memcpy(texel, &value, 2);
}

void Specular8(Texture2D&, uint8_t* texel, int x, int y, int width, int height)
{
    texel[0] = static_cast<uint8_t>(SpecularLookup(x, y, width, height) * 255.0f + 0.5f);
}

// Fills sixteen 4x4 layers of 16 bytes each, ordered from empty to full coverage.
void DitherMaskBytes(uint8_t out[256])
{
    static const int kThreshold[16] = {0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 16; ++j)
        {
            // Layer k sets the texels whose threshold is below k, so layer 0 is empty and layer 7
            // has seven set. Entries of 9 never pass, since k stops at 7.
            out[k * 16 + j] = kThreshold[j] < k ? 255 : 0;
            // The mirrored layer is the exact complement: layer 15 is full and layer 8, opposite
            // layer 7, has nine texels set. The two writes together cover all 256 bytes.
            out[(15 - k) * 16 + j] = kThreshold[j] < k ? 0 : 255;
        }
}

void CreateDitherMasks()
{
    uint8_t bytes[256];
    DitherMaskBytes(bytes);
    Texture2D* mask = CreateTexture2DFromCode(4, kMemBaseObject);
    // Without the 2D mask the volume is not attempted either, and both slots stay 0.
    if (mask == nullptr)
        return;
    mask->SetHideFlags(kBuiltinHideFlags);
    // A 4x64 strip holds the sixteen layers one below another, layer k starting at row 4k. That is
    // the same byte order as the 4x4x16 volume, so one array serves both.
    mask->InitTexture(4, 64, kTexFormatAlpha8, 0, 1, 0);
    mask->SetColorSpaceNoApply(kLinear);
    mask->SetName("OrvexDitherMask2D");
    // Nearest filtering keeps the mask strictly on or off; blending would produce in-between
    // values and mix neighbouring layers of the strip.
    mask->GetSettings().m_FilterMode = kTexFilterNearest;
    mask->GetSettings().m_Aniso = 0;
    mask->ApplySettings();
    if (SharedTextureData* data = mask->GetTextureData())
        std::memcpy(data->GetData(), bytes, sizeof(bytes));
    g_Builtins[kDither2D] = mask->GetInstanceID();
    if (GetGraphicsCaps().has3DTextures)
        if (Texture3D* volume = CreateFromCode<Texture3D>())
        {
            volume->SetHideFlags(kBuiltinHideFlags);
            volume->InitTexture(4, 4, 16, kTexFormatAlpha8, false);
            volume->SetColorSpaceNoApply(kLinear);
            volume->GetSettings().m_FilterMode = kTexFilterNearest;
            volume->GetSettings().m_Aniso = 0;
            if (uint8_t* data = volume->GetImageDataPointer())
                std::memcpy(data, bytes, sizeof(bytes));
            volume->SetName("OrvexDitherMask3D");
            volume->UpdateImageData(false);
            g_Builtins[kDither3D] = volume->GetInstanceID();
        }
    // The upload has to come after the bytes are copied in.
    mask->UpdateImageData();
}
}

float LightAttenuationAt(float t)
{
    // Falls from 1 at t = 0 as 1 / (1 + 25t). That curve never reaches zero, so from 0.64 on it is
    // multiplied by a linear fade from 1 down to 0 at t = 1. At t = 0.82, 1/21.5 is halved to
    // about 0.023. Beyond 1 the result is 0.
    float a = 1.0f / (1.0f + 25.0f * t);
    if (t >= 0.64000005f)
        a = t > 1.0f ? 0.0f : a * ((t - 0.64000005f) / -0.35999995f + 1.0f);
    return a;
}

// Does not record the texture in g_Builtins, so DestroyBuiltinTextures will not reach it unless
// the caller stores its ID, as CreateBuiltinTexture2D does. Returns null if no texture could be
// made.
Texture2D* CreateBuiltinTexture(const char* name, int width, int height, int format, BuiltinTextureFill fill,
                                int colorSpace, bool mipmapped)
{
    Texture2D* texture = CreateTexture2DFromCode(4, kMemBaseObject);
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(kBuiltinHideFlags);
    texture->InitTexture(width, height, format, mipmapped ? Texture2D::kMipMapFlag : 0, 1, 0);
    texture->SetColorSpaceNoApply(colorSpace);
    if (name != nullptr)
        texture->SetName(name);
    texture->GetSettings().m_Aniso = 0;
    // Calls the generator row by row with x fastest. Only width x height texels, the base level,
    // are written. RandomRotation relies on this fixed order to give the same table each time.
    if (SharedTextureData* data = texture->GetTextureData())
    {
        uint8_t* texel = data->GetData();
        const int bytes = GetBytesPerPixel(format);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, texel += bytes)
                fill(*texture, texel, x, y, width, height);
    }
    if (mipmapped)
        texture->UpdateImageData();
    else
        texture->UpdateImageDataDontTouchMipmap();
    return texture;
}

Texture2D* CreateGUIClipTexture()
{
    // Opaque inside, a transparent ring one texel wide.
    Texture2D* texture = CreateBuiltinTexture(
        "OrvexGUIClip", 16, 16, kTexFormatAlpha8,
        [](Texture2D&, uint8_t* t, int x, int y, int w, int h) {
            *t = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0 : 255;
        },
        kLinear, false);
    if (texture != nullptr)
    {
        // Nearest filtering keeps the border sharp. Clamping repeats the transparent ring for
        // coordinates outside 0..1, so everything beyond the rectangle is clipped; wrapping would
        // show the opaque inside again.
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->GetSettings().m_WrapMode = kTexWrapClamp;
        texture->ApplySettings();
    }
    return texture;
}

void CreateBuiltinTextures()
{
    // Without a device the flag stays false, so a later call can still do the work.
    if (g_Created || !IsGfxDevice())
        return;
    // Set before anything is made: a texture that fails below is not retried until
    // DestroyBuiltinTextures clears the flag.
    g_Created = true;
    // Each colour generator is a plain function: a capture-free lambda per
    // colour.
    CreateBuiltinTexture2D(kNormalMap, "OrvexNormalMap", 4, 4, kTexFormatRGBA32,
                           [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 127, 127, 255, 127); }, kLinear,
                           false);
    CreateBuiltinTexture2D(kWhite, "OrvexWhite", 4, 4, kTexFormatRGBA32,
                           [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 255, 255, 255, 255); }, kSRGB,
                           false);
    CreateBuiltinTexture2D(kBlack, "OrvexBlack", 4, 4, kTexFormatRGBA32,
                           [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 0, 0, 0, 0); }, kSRGB, false);
    CreateBuiltinTexture2D(kRandomRotation, "OrvexRandomRotation", 16, 16, kTexFormatRGBA32, &RandomRotation, kLinear,
                           false);
    CreateBuiltinTexture2D(kRed, "OrvexRed", 4, 4, kTexFormatRGBA32,
                           [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 255, 0, 0, 0); }, kSRGB, true);
    CreateBuiltinTexture2D(kGrey, "OrvexGrey", 4, 4, kTexFormatRGBA32,
                           [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 127, 127, 127, 127); }, kSRGB,
                           false);
    ClampAndApply(CreateBuiltinTexture2D(
        kGreyRamp, "OrvexGrayscaleRamp", 256, 2, kTexFormatRGBA32,
        [](Texture2D&, uint8_t* t, int x, int, int, int) {
            // The ramp is 256 wide, so each column index is its own grey level and fits a byte
            // exactly.
            const uint8_t v = static_cast<uint8_t>(x);
            Store(t, v, v, v, v);
        },
        kLinear, false));
    ClampAndApply(CreateBuiltinTexture2D(kHalo, "OrvexHalo", 64, 64, kTexFormatAlpha8, &Halo, kLinear, false));
    const bool r16 = SupportsR16();
    // Format and generator must be picked by the same flag: the 16-bit generator writes two bytes
    // and would run past the end of an Alpha8 buffer.
    ClampAndApply(CreateBuiltinTexture2D(kAttenuation, "OrvexAttenuation", 1024, 1, r16 ? kTexFormatR16 : kTexFormatAlpha8,
                                         r16 ? &Attenuation16 : &Attenuation8, kLinear, false));
    CreateBuiltinCubemap(kBlackCube, "OrvexBlackCube", 1, kTexFormatRGBA32,
                         [](uint8_t* t, float, float, float) { Store(t, 0, 0, 0, 0); }, kSRGB);
    if (Texture2D* neutral = CreateBuiltinTexture2D(
            kDefault2D, "OrvexDefault2D", 16, 16, kTexFormatRGBA32,
            [](Texture2D&, uint8_t* t, int, int, int, int) { Store(t, 128, 128, 128, 128); }, kSRGB, false))
    {
        // The neutral 2D texture also stands in where the dimension is unspecified.
        SetDefaultTextureForDimension(kTexDim2D, neutral->GetTextureID());
        SetDefaultTextureForDimension(kTexDimAny, neutral->GetTextureID());
    }
    // Without 3D support no 3D default is set here, and kDefault3D stays empty.
    if (GetGraphicsCaps().has3DTextures)
        if (Texture3D* volume = CreateBuiltinTexture3D(
                kDefault3D, "OrvexDefault3D", 1, 1, 1, kTexFormatRGBA32,
                [](uint8_t* t, int, int, int, int, int, int) { Store(t, 128, 128, 128, 128); }, kSRGB))
            SetDefaultTextureForDimension(kTexDim3D, volume->GetTextureID());
    if (Cubemap* cube = CreateBuiltinCubemap(kDefaultCube, "OrvexDefaultCube", 1, kTexFormatRGBA32,
                                             [](uint8_t* t, float, float, float) { Store(t, 128, 128, 128, 128); },
                                             kSRGB))
        SetDefaultTextureForDimension(kTexDimCUBE, cube->GetTextureID());
    CreateDitherMasks();
    ClampAndApply(CreateBuiltinTexture2D(kSpecularLookup, "OrvexNHxRoughness", 256, 64,
                                         r16 ? kTexFormatR16 : kTexFormatAlpha8, r16 ? &Specular16 : &Specular8, kLinear,
                                         false));
    // Comes last because binding looks textures up through the slots filled above.
    BindBuiltinTextures();
}

void BindBuiltinTextures()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    BuildBuiltinParamNameTables();
    struct Binding
    {
        const char* texture;
        const char* texelSize;
        const char* hdr;
        BuiltinSlot slot;
    };
    // Several names may share a slot, such as both spellings of grey. The lightmap names start out
    // on black, so sampling them before a real lightmap is bound reads zero.
    static const Binding kBindings[] = {
        {"white", "white_TexelSize", "white_HDR", kWhite},
        {"black", "black_TexelSize", "black_HDR", kBlack},
        {"red", "red_TexelSize", "red_HDR", kRed},
        {"gray", "gray_TexelSize", "gray_HDR", kGrey},
        {"grey", "grey_TexelSize", "grey_HDR", kGrey},
        {"grayscaleRamp", "grayscaleRamp_TexelSize", "grayscaleRamp_HDR", kGreyRamp},
        {"greyscaleRamp", "greyscaleRamp_TexelSize", "greyscaleRamp_HDR", kGreyRamp},
        {"bump", "bump_TexelSize", "bump_HDR", kNormalMap},
        {"blackCube", "blackCube_TexelSize", "blackCube_HDR", kBlackCube},
        {"lightmap", "lightmap_TexelSize", "lightmap_HDR", kBlack},
        {"orvex_Lightmap", "orvex_Lightmap_TexelSize", "orvex_Lightmap_HDR", kBlack},
        {"orvex_LightmapInd", "orvex_LightmapInd_TexelSize", "orvex_LightmapInd_HDR", kBlack},
        {"orvex_DynamicLightmap", "orvex_DynamicLightmap_TexelSize", "orvex_DynamicLightmap_HDR", kBlack},
        {"orvex_DynamicDirectionality", "orvex_DynamicLightmapDirectionality_TexelSize",
         "orvex_DynamicLightmapDirectionality_HDR", kBlack},
        {"orvex_DynamicNormal", "orvex_DynamicLightmapDirectionality_TexelSize",
         "orvex_DynamicLightmapDirectionality_HDR", kBlack},
        {"_DitherMaskLOD", "_DitherMaskLOD_TexelSize", "_DitherMaskLOD_HDR", kDither3D},
        {"_DitherMaskLOD2D", "_DitherMaskLOD2D_TexelSize", "_DitherMaskLOD2D_HDR", kDither2D},
        {"orvex_RandomRotation16", "orvex_RandomRotation16_TexelSize", "orvex_RandomRotation16_HDR", kRandomRotation},
        {"orvex_NHxRoughness", "orvex_NHxRoughness_TexelSize", "orvex_NHxRoughness_HDR", kSpecularLookup},
        {"orvex_SpecCube0", "orvex_SpecCube_TexelSize", "orvex_SpecCube0_HDR", kBlackCube},
    };
    BuiltinParamValues& values = device->GetBuiltinParamValues();
    for (const Binding& binding : kBindings)
    {
        int textureIndex = -1, texelIndex = -1, hdrIndex = -1;
        // An unknown texture name skips the entry. The texel-size and HDR names are optional:
        // their results are ignored and their indices start at -1.
        if (!FindBuiltinTexture(binding.texture, textureIndex))
            continue;
        FindBuiltinVector(binding.texelSize, texelIndex);
        FindBuiltinVector(binding.hdr, hdrIndex);
        // Resolved as the base class, since the slots mix 2D, cube and volume textures. A missing
        // one is still bound, as null; _DitherMaskLOD is such a case without 3D support.
        Texture* texture = Resolve<Texture>(binding.slot);
        values.GetTexEnv(textureIndex).SetTextureWithTexelParams(texture, nullptr, texelIndex, nullptr, hdrIndex);
    }
}

void DestroyBuiltinTextures()
{
    // Iterates by reference so that clearing id empties the slot itself. Objects that are already
    // gone are skipped.
    for (InstanceID& id : g_Builtins)
    {
        if (id != 0)
            if (Object* object = FindLoadedObject(id))
                DestroySingleObject(object);
        id = 0;
    }
    // Clears the defaults too, so no dimension keeps the ID of a texture destroyed above.
    for (int dimension = 0; dimension < kTexDimCount; ++dimension)
        SetDefaultTextureForDimension(dimension, TextureID());
    // Made again, the rotation table is the same table.
    g_RotationRandom.SetSeed(0);
    // Allows CreateBuiltinTextures to build the set again.
    g_Created = false;
}

Texture2D* GetWhiteTexture()
{
    return Resolve<Texture2D>(kWhite);
}
Texture2D* GetBlackTexture()
{
    return Resolve<Texture2D>(kBlack);
}
Texture2D* GetAttenuationTexture()
{
    return Resolve<Texture2D>(kAttenuation);
}
Texture2D* GetHaloTexture()
{
    return Resolve<Texture2D>(kHalo);
}
Cubemap* GetBlackCubeTexture()
{
    return Resolve<Cubemap>(kBlackCube);
}
TextureID GetBlackTextureID()
{
    Texture2D* texture = GetBlackTexture();
    // A missing texture gives an empty TextureID, so callers need no null check of their own.
    return texture != nullptr ? texture->GetTextureID() : TextureID();
}
TextureID GetBlackCubeTextureID()
{
    Cubemap* texture = GetBlackCubeTexture();
    return texture != nullptr ? texture->GetTextureID() : TextureID();
}
TextureID GetDefaultTextureID(int dimension)
{
    // Dimension values below 2D have no default and give an empty ID.
    if (dimension < kTexDim2D)
        return TextureID();
    return GetDefaultTextureForDimension(dimension);
}

Texture3D* GetDitherMask3DTexture()
{
    return Resolve<Texture3D>(kDither3D);
}

Texture2D* GetBuiltinTexture2D(const char* name)
{
    // The names must match those given at creation. Only 2D textures are listed, so the cube maps
    // and volumes, OrvexBlackCube for one, give null, as does OrvexGUIClip, which has no slot.
    static const struct
    {
        const char* name;
        BuiltinSlot slot;
    } kNames[] = {
        {"OrvexWhite", kWhite},           {"OrvexBlack", kBlack},
        {"OrvexAttenuation", kAttenuation}, {"OrvexHalo", kHalo},
        {"OrvexDitherMask2D", kDither2D}, {"OrvexRandomRotation", kRandomRotation},
        {"OrvexNormalMap", kNormalMap},   {"OrvexRed", kRed},
        {"OrvexGrey", kGrey},             {"OrvexGrayscaleRamp", kGreyRamp},
        {"OrvexNHxRoughness", kSpecularLookup}, {"OrvexDefault2D", kDefault2D},
    };
    // Exact, case-sensitive comparison, so name must not be null. A listed name also gives null
    // while its texture does not exist.
    for (const auto& entry : kNames)
        if (std::strcmp(entry.name, name) == 0)
            return Resolve<Texture2D>(entry.slot);
    return nullptr;
}
