// The local player's photo from the game centre is bytes from the service:
// they go the whole way, through the completion handler on the service's
// thread to the texture made on the main thread, which is then read and
// encoded as a script would. Whatever the bytes hold, the texture ends at the
// decoded size (ARGB32 from a PNG, RGB24 from a JPEG) or as the 76 x 76
// ARGB32 placeholder. Headers above 2048 x 2048 are skipped: they are valid
// and only cost time.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Classes/Orvex/GameCenter.h"
#include "Platform/Services/GameKit.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/ImageDecoder.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), true);
constexpr int kMaxSide = 2048;
constexpr int kPlaceholderSide = 76;

template<class Decoder>
bool TooLarge(const uint8_t* data, size_t size)
{
    Decoder header;
    header.SetSource(data, size);
    return header.GetWidth() > kMaxSide || header.GetHeight() > kMaxSide;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size != 0 && (data[0] == 0xFF ? TooLarge<JpegDecoder>(data, size) : TooLarge<PngDecoder>(data, size)))
        return 0;
    EnsureFuzzObjectModel(Texture2D::kClassID);
    static GfxDeviceNull* device = [] {
        GfxDeviceNull* made = new GfxDeviceNull();
        if (!IsGfxDevice())
            SetGfxDevice(made);
        return made;
    }();
    (void)device;

    orvex::gamekit::FakeGameCenter& fake = orvex::gamekit::FakeGameCenter::Get();
    fake.Install();
    GameCenterPlatformNative::ResetForTests();
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        fake.localPlayer.playerID = "G:1";
        fake.localPlayer.photoPng.assign(data, data + size);
        fake.localPlayer.photoWidth = kPlaceholderSide;
        fake.localPlayer.photoHeight = kPlaceholderSide;
    }
    GameCenterPlatformNative::Internal_Authenticate();
    if (!fake.WaitUntilIdle())
        __builtin_trap();
    Texture2D* texture = GameCenterPlatformNative::Internal_UserImage();
    if (texture == nullptr)
        __builtin_trap();
    const int width = texture->GetDataWidth();
    const int height = texture->GetDataHeight();
    const int format = texture->GetTextureFormat();
    const bool placeholder = width == kPlaceholderSide && height == kPlaceholderSide && format == kTexFormatARGB32;
    const bool jpeg = size != 0 && data[0] == 0xFF;
    if (!placeholder && format != (jpeg ? kTexFormatRGB24 : kTexFormatARGB32))
        __builtin_trap();

    std::vector<ColorRGBA32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!texture->GetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size())))
        __builtin_trap();
    dynamic_array<uint8_t> png(kMemTempAlloc);
    if (!texture->EncodeToPNG(png))
        __builtin_trap();
    DestroySingleObject(texture);
    GameCenterPlatformNative::ResetForTests();
    return 0;
}
