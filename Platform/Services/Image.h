#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/UIKit.h"

// Images, image views, activity indicators and interface files of the main
// bundle. Images are PNG files decoded with libpng. Main thread only.
namespace orvex::ui
{
class Image
{
public:
    // The bundle resource name.type in the main bundle's folder; null when it
    // is missing or not a PNG.
    static std::shared_ptr<Image> FromBundleResource(const std::string& name, const std::string& type);
    // Null when the file is missing or not a PNG.
    static std::shared_ptr<Image> FromFile(const std::string& path);
    // PNG bytes; null when they are not a whole PNG image.
    static std::shared_ptr<Image> FromPngData(const uint8_t* data, size_t size);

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
// top-level objects, freshly made; an unknown name yields none.
typedef std::function<std::vector<std::shared_ptr<View>>()> InterfaceFile;
void RegisterInterfaceFile(const std::string& name, InterfaceFile file);
std::vector<std::shared_ptr<View>> LoadInterfaceFile(const std::string& name);
}
