#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/UIKit.h"

// Images, image views, activity indicators and interface files of the main
// bundle. Images are PNG files decoded with libpng. Main thread only, except
// the raw decoding and encoding functions below, which keep no state and run
// on any thread.
namespace orvex::ui
{
// The colour model of a decoded image, as the system's image decoder names it.
enum class ColorModel
{
    kMonochrome = 0,
    kRGB = 1,
};

// A decoded image's raw pixels: rows from the top, bytesPerRow apart; 16-bit
// components in host order. Grey 8 and 16, RGB 24 and RGBA 32 (palettes and
// grey with alpha are expanded to RGB or RGBA, fewer than 8 bits to 8, 16-bit
// colour cut to 8).
struct DecodedImage
{
    int width = 0;
    int height = 0;
    ColorModel model = ColorModel::kMonochrome;
    int bitsPerComponent = 0;
    int bitsPerPixel = 0;
    bool hasAlpha = false;
    size_t bytesPerRow = 0;
    std::vector<uint8_t> data;  // empty for a header-only decode
};

// The largest side and the largest pixel block a decode accepts.
constexpr int kMaxDecodedSide = 16384;
constexpr size_t kMaxDecodedBytes = size_t(256) << 20;
// The largest image file a decode reads.
constexpr uint64_t kMaxImageFileBytes = uint64_t(256) << 20;

// Decodes PNG or JPEG bytes (told apart by their signature). With headerOnly
// only the description is filled (bytesPerRow included). False for other
// data, damaged data, or a size past the limits above; a PNG whose pixels
// could not fit its compressed stream fails before its pixels are allocated.
bool DecodeImageData(const uint8_t* data, size_t size, DecodedImage& out, bool headerOnly);
// The same for a regular file of at most kMaxImageFileBytes; false for a
// directory, a FIFO or any other path that is not one.
bool DecodeImageFile(const std::string& path, DecodedImage& out, bool headerOnly);
// 24-bit RGB rows (bytesPerRow apart) as a PNG file's bytes; false on failure.
bool EncodePng24(const uint8_t* pixels, int width, int height, size_t bytesPerRow, std::vector<uint8_t>& out);
// Grey (channels 1) or 24-bit RGB (3) rows, bytesPerRow apart, as baseline
// JPEG bytes at quality 0-100 (clamped); false on failure.
bool EncodeJpeg(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int channels, int quality,
                std::vector<uint8_t>& out);
// Writes the bytes to a temporary file beside path and renames it into place,
// so readers never see half a file; false (no file left behind) on failure.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

class Image
{
public:
    // The bundle resource name.type in the main bundle's folder; null when it
    // is missing or not a PNG.
    static std::shared_ptr<Image> FromBundleResource(const std::string& name, const std::string& type);
    // Null when the file is missing or not a PNG. A file there that is no
    // PNG (damaged, say) is refused on the guarded road, which says so
    // (Platform/RegularFiles.h), as Named does with a picture that does not
    // decode.
    static std::shared_ptr<Image> FromFile(const std::string& path);
    // PNG bytes through DecodeImageData; null when they are not a whole PNG
    // image within its limits (its RGBA pixels too), refused before any
    // pixel block is allocated.
    static std::shared_ptr<Image> FromPngData(const uint8_t* data, size_t size);
    // PNG or JPEG bytes the same way; null when they are neither.
    static std::shared_ptr<Image> FromData(const uint8_t* data, size_t size);
    // A picture of the main bundle by the name the screens give: "name.ext",
    // or "name" alone (then "name.png", else "name.jpg"); PNG or JPEG. Null
    // when no such picture is there or it does not decode (then it is
    // refused on the guarded road, which says so).
    static std::shared_ptr<Image> Named(const std::string& name);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    // RGBA, row 0 first.
    const std::vector<uint8_t>& GetPixels() const { return m_Pixels; }
    // The resource name it was loaded as (empty for files).
    const std::string& GetName() const { return m_Name; }

    // Sized for width x height RGBA pixels (decoders).
    void SetSize(int width, int height)
    {
        m_Width = width;
        m_Height = height;
        m_Pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    }
    uint8_t* MutablePixels() { return m_Pixels.data(); }
    // Takes width x height RGBA pixels as they are (ignored unless of that size).
    void AdoptPixels(int width, int height, std::vector<uint8_t>&& rgba)
    {
        if (width < 0 || height < 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
            return;
        m_Width = width;
        m_Height = height;
        m_Pixels = std::move(rgba);
    }

private:
    int m_Width = 0;
    int m_Height = 0;
    std::vector<uint8_t> m_Pixels;
    std::string m_Name;
};

class ImageView : public View
{
public:
    ImageView() = default;
    explicit ImageView(const std::shared_ptr<Image>& image) : m_Image(image) {}
    explicit ImageView(const Rect& frame) : View(frame) {}
    const std::shared_ptr<Image>& GetImage() const { return m_Image; }
    void SetImage(const std::shared_ptr<Image>& image) { m_Image = image; }
    bool AutoresizesSubviews() const { return m_AutoresizesSubviews; }
    void SetAutoresizesSubviews(bool autoresizes) { m_AutoresizesSubviews = autoresizes; }

private:
    std::shared_ptr<Image> m_Image;
    bool m_AutoresizesSubviews = true;
};

class ActivityIndicatorView : public View
{
public:
    explicit ActivityIndicatorView(int style) : m_Style(style) {}
    int GetStyle() const { return m_Style; }
    void StartAnimating() { m_Animating = true; }
    void StopAnimating() { m_Animating = false; }
    bool IsAnimating() const { return m_Animating; }

private:
    int m_Style;
    bool m_Animating = false;
};

// Interface files of the main bundle by name: a registered file yields its
// top-level objects, freshly made; an unknown name yields none. A null file
// takes the name out.
typedef std::function<std::vector<std::shared_ptr<View>>()> InterfaceFile;
void RegisterInterfaceFile(const std::string& name, InterfaceFile file);
std::vector<std::shared_ptr<View>> LoadInterfaceFile(const std::string& name);
}
