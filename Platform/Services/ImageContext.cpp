/*
 * Draws view hierarchies into an RGBA canvas at a screen scale, crops pictures, and blends
 * pictures into ARGB memory. A non-empty context has either a size without pixels, a picture
 * shared through m_Adopted, or pixels of its own in m_Canvas.rgba. DrawViewHierarchy first tries
 * to share the view's picture; failing that, Materialize gives the canvas its own pixels and the
 * view is composited over them. GetImage copies whatever the context holds, while TakeImage hands
 * it over and resets the canvas, whose zero width marks an empty context.
 */
#include "Platform/Services/ImageContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Services/Label.h"
#include "Platform/Services/TextInput.h"

namespace orvex::ui
{
namespace
{
constexpr double kLargestSide = 16384;

// Every alpha byte of the RGBA pixels 255. A block is ANDed 16 bytes at a
// time into four registers without a branch and tested once: this reads a whole
// frame for every snapshot, and a test per word costs twice the read.
typedef uint64_t Words2 __attribute__((vector_size(16)));

inline Words2 Load(const uint8_t* bytes)
{
    // The copy allows a load from any address; reading through a cast pointer would need 16-byte
    // alignment.
    Words2 words;
    std::memcpy(&words, bytes, sizeof(words));
    return words;
}

bool AllOpaque(const std::vector<uint8_t>& pixels)
{
    // In a little-endian word, bytes 3 and 7 are the top bytes of the two 32-bit halves, which is
    // where two RGBA pixels keep their alpha.
    constexpr uint64_t kAlphas = 0xFF000000FF000000ull;
    // Must stay a multiple of the 64 bytes one inner round reads, or the last loads would run past
    // the block.
    constexpr size_t kBlock = 1024;
    const uint8_t* p = pixels.data();
    size_t i = 0;
    for (; i + kBlock <= pixels.size(); i += kBlock)
    {
        // All ones to start with, so an alpha bit survives the ANDs only if every pixel of the
        // block has it set.
        Words2 a = ~Words2{}, b = a, c = a, d = a;
        for (size_t j = i; j < i + kBlock; j += 4 * sizeof(Words2))
        {
            a &= Load(p + j);
            b &= Load(p + j + 16);
            c &= Load(p + j + 32);
            d &= Load(p + j + 48);
        }
        const Words2 all = a & b & c & d;
        if ((all[0] & all[1] & kAlphas) != kAlphas)
            return false;
    }
    // The tail that fills no whole block. i stands at the start of a pixel, and 3 more is its
    // alpha: for 1032 bytes this tests bytes 1027 and 1031.
    for (i += 3; i < pixels.size(); i += 4)
        if (p[i] != 255)
            return false;
    return true;
}
}

ImageContext::ImageContext(const Size& size, bool opaque, double scale)
    : m_Scale(scale > 0 ? scale : MainScreenScale()), m_Opaque(opaque)
{
    // Rounded up so that a partial pixel still gets a column or row: 10.5 points at scale 1.5 are
    // 15.75, so 16 pixels.
    const double width = std::ceil(size.width * m_Scale), height = std::ceil(size.height * m_Scale);
    // Put as a negation so that a NaN size fails too.
    if (!(width >= 1 && height >= 1 && width <= kLargestSide && height <= kLargestSide))
        return;
    // The pixels are made when first drawn over (a context that takes a
    // whole picture never makes them).
    m_Canvas.width = int(width);
    m_Canvas.height = int(height);
}

void ImageContext::Materialize()
{
    if (!m_Canvas.rgba.empty() || m_Canvas.width == 0)
        return;
    if (m_Adopted != nullptr)
    {
        // The adopted picture is shared and const, so drawing over it needs a copy. It is then
        // released because GetImage and TakeImage look at m_Adopted first and would miss the new
        // drawing.
        m_Canvas.rgba = m_Adopted->GetPixels();
        m_Adopted.reset();
        return;
    }
    // One byte value fills all four channels: 255 gives opaque white, 0 gives transparent black.
    m_Canvas.rgba.assign(size_t(m_Canvas.width) * size_t(m_Canvas.height) * 4, m_Opaque ? 255 : 0);
}

bool ImageContext::TakesWholePicture(const View& view, const Rect& rect, std::shared_ptr<const Image>& picture) const
{
    // Only a view that shows nothing but its layer's picture, opaque and
    // pixel for pixel over the whole untouched context: the drawing would
    // copy it unchanged (the engine view's frame in a snapshot).
    const Layer& layer = view.GetLayer();
    if (m_Touched || view.IsHidden() || view.GetAlpha() != 1 || layer.shadowOpacity > 0 || layer.borderWidth > 0 ||
        layer.cornerRadius > 0 || view.GetLayerKind() == View::LayerKind::kVideoPlayer ||
        dynamic_cast<const ImageView*>(&view) != nullptr || dynamic_cast<const Button*>(&view) != nullptr ||
        dynamic_cast<const Label*>(&view) != nullptr || dynamic_cast<const TextField*>(&view) != nullptr)
        return false;
    for (const std::shared_ptr<View>& subview : view.GetSubviews())
        if (!subview->IsHidden() && subview->GetAlpha() > 0)
            return false;
    const Rect& bounds = view.GetBounds();
    // Relies on DrawViewHierarchy having checked that bounds.width is positive. The one scale must
    // fit both sides: bounds of 100 x 50 drawn into an equal rectangle at scale 2 need a 200 x 100
    // canvas. A canvas rounded up from 15.75 to 16 fails the test below.
    const double scale = m_Scale * rect.width / bounds.width;
    if (std::lround(rect.x * m_Scale) != 0 || std::lround(rect.y * m_Scale) != 0 ||
        std::fabs(bounds.width * scale - m_Canvas.width) > 1e-6 || std::fabs(bounds.height * scale - m_Canvas.height) > 1e-6)
        return false;
    // Set before the last tests, so the caller may use it only when the result is true. The pixel
    // scan comes last because it is the costly test.
    picture = view.GetLayerContents();
    if (picture == nullptr || picture->GetWidth() != m_Canvas.width || picture->GetHeight() != m_Canvas.height)
        return false;
    return AllOpaque(picture->GetPixels());
    return true;
}

bool ImageContext::DrawViewHierarchy(const View& view, const Rect& rect)
{
    const Rect& bounds = view.GetBounds();
    if (m_Canvas.width == 0 || !(bounds.width > 0 && bounds.height > 0 && rect.width > 0 && rect.height > 0))
        return false;
    std::shared_ptr<const Image> whole;
    if (TakesWholePicture(view, rect, whole))
    {
        m_Adopted = std::move(whole);
        m_Touched = true;
        return true;
    }
    // Compositing needs real pixels. If an earlier call adopted a picture, it is copied in here
    // and the view lands on top of it. For a context at scale 2, a view 100 wide drawn into a
    // rectangle 50 wide is composited at scale 1.
    Materialize();
    m_Touched = true;
    // The view drawn at the scale that makes its bounds the rectangle, over
    // the context at the rectangle's place.
    CompositeOnto(m_Canvas, view, m_Scale * rect.width / bounds.width, std::lround(rect.x * m_Scale),
                  std::lround(rect.y * m_Scale));
    return true;
}

// Each branch copies, so later drawing in the context does not change the returned picture. Being
// const, it builds the plain fill itself instead of calling Materialize.
std::shared_ptr<Image> ImageContext::GetImage() const
{
    if (m_Canvas.width == 0)
        return nullptr;
    auto image = std::make_shared<Image>();
    if (m_Adopted != nullptr)
        image->AdoptPixels(m_Canvas.width, m_Canvas.height, std::vector<uint8_t>(m_Adopted->GetPixels()));
    else if (m_Canvas.rgba.empty())
        image->AdoptPixels(m_Canvas.width, m_Canvas.height,
                           std::vector<uint8_t>(size_t(m_Canvas.width) * size_t(m_Canvas.height) * 4, m_Opaque ? 255 : 0));
    else
        image->AdoptPixels(m_Canvas.width, m_Canvas.height, std::vector<uint8_t>(m_Canvas.rgba));
    return image;
}

std::shared_ptr<const Image> ImageContext::TakeImage()
{
    if (m_Canvas.width == 0)
        return nullptr;
    std::shared_ptr<const Image> taken;
    if (m_Adopted != nullptr)
        taken = std::move(m_Adopted);
    else
    {
        // Gives a context that was never drawn into its white or transparent fill, so there are
        // pixels to move out.
        Materialize();
        auto image = std::make_shared<Image>();
        image->AdoptPixels(m_Canvas.width, m_Canvas.height, std::move(m_Canvas.rgba));
        taken = std::move(image);
    }
    m_Canvas = Canvas();
    return taken;
}

std::shared_ptr<Image> CropImage(const Image& image, const Rect& rect)
{
    // A NaN would pass through the clamps, and converting it to int is undefined.
    if (!(std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height)))
        return nullptr;
    // Both edges are floored, not the width: x 1.5 with width 2 runs from column 1 up to column 3,
    // two columns. A negative width leaves x1 at or below x0 and gives null.
    const int x0 = int(std::clamp(std::floor(rect.x), 0.0, double(image.GetWidth())));
    const int y0 = int(std::clamp(std::floor(rect.y), 0.0, double(image.GetHeight())));
    const int x1 = int(std::clamp(std::floor(rect.x + rect.width), 0.0, double(image.GetWidth())));
    const int y1 = int(std::clamp(std::floor(rect.y + rect.height), 0.0, double(image.GetHeight())));
    if (x1 <= x0 || y1 <= y0)
        return nullptr;
    auto cropped = std::make_shared<Image>();
    cropped->SetSize(x1 - x0, y1 - y0);
    const size_t row = size_t(x1 - x0) * 4;
    // Source rows are the full picture's width apart, cropped rows only the crop's width, so each
    // row is copied separately.
    for (int y = y0; y < y1; ++y)
        std::memcpy(cropped->MutablePixels() + size_t(y - y0) * row,
                    image.GetPixels().data() + (size_t(y) * size_t(image.GetWidth()) + size_t(x0)) * 4, row);
    return cropped;
}

bool DrawImageIntoARGB(uint8_t* base, int width, int height, size_t bytesPerRow, const Image& image, const Rect& rect)
{
    if (base == nullptr || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4)
        return false;
    // Nothing to draw counts as success; false is kept for unusable memory.
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0 || !(rect.width > 0 && rect.height > 0))
        return true;
    // The rectangle's top row in memory rows: bitmap y runs up from the bottom.
    const double top = height - (rect.y + rect.height);
    // Pixel ranges are clipped to the memory, the end excluded. With height 100, rect.y 10 and
    // rect.height 20, top is 70 and rows 70 to 89 are drawn.
    const int px0 = std::max(0, int(std::floor(rect.x))), px1 = std::min(width, int(std::ceil(rect.x + rect.width)));
    const int py0 = std::max(0, int(std::floor(top))), py1 = std::min(height, int(std::ceil(top + rect.height)));
    const double sx = image.GetWidth() / rect.width, sy = image.GetHeight() / rect.height;
    const uint8_t* pixels = image.GetPixels().data();
    // At its own size on whole pixels (the screen recorder's frames): no
    // scaling, opaque pixels copied.
    if (sx == 1 && sy == 1 && rect.x == std::floor(rect.x) && top == std::floor(top))
    {
        const int ox = int(rect.x), oy = int(top);
        for (int py = py0; py < py1; ++py)
        {
            // Subtracting the unclipped origin skips what was cut off: with rect.x at -5, px0 is 0
            // and reading starts at source column 5.
            const uint8_t* s = pixels + (size_t(py - oy) * size_t(image.GetWidth()) + size_t(px0 - ox)) * 4;
            uint8_t* d = base + size_t(py) * bytesPerRow + size_t(px0) * 4;
            for (int px = px0; px < px1; ++px, s += 4, d += 4)
            {
                const unsigned a = s[3];
                if (a == 255)
                {
                    d[0] = 255, d[1] = s[0], d[2] = s[1], d[3] = s[2];
                    continue;
                }
                // Adding 127 before dividing by 255 rounds to nearest. Alpha 128 over an opaque
                // pixel gives 128 + 127 = 255, so it stays opaque. The source colours are not
                // premultiplied, hence their product with a.
                const unsigned keep = 255 - a;
                d[0] = uint8_t(a + (d[0] * keep + 127) / 255);
                for (int k = 0; k < 3; ++k)
                    d[1 + k] = uint8_t((s[k] * a + 127) / 255 + (d[1 + k] * keep + 127) / 255);
            }
        }
        return true;
    }
    for (int py = py0; py < py1; ++py)
    {
        // Takes the nearest source row under the centre of the target row: 4 rows drawn into 2
        // give rows 1 and 3.
        const int iy = int((py + 0.5 - top) * sy);
        // Rounding the range outwards can include a row whose centre lies past the rectangle: at
        // height 2.2 from top 0, the third row's centre is 2.5.
        if (iy < 0 || iy >= image.GetHeight())
            continue;
        uint8_t* out = base + size_t(py) * bytesPerRow;
        for (int px = px0; px < px1; ++px)
        {
            const int ix = int((px + 0.5 - rect.x) * sx);
            if (ix < 0 || ix >= image.GetWidth())
                continue;
            const uint8_t* s = pixels + (size_t(iy) * size_t(image.GetWidth()) + size_t(ix)) * 4;
            uint8_t* d = out + size_t(px) * 4;
            // ARGB, premultiplied: source over destination.
            const unsigned a = s[3], keep = 255 - a;
            d[0] = uint8_t(a + (d[0] * keep + 127) / 255);
            for (int k = 0; k < 3; ++k)
                d[1 + k] = uint8_t((s[k] * a + 127) / 255 + (d[1 + k] * keep + 127) / 255);
        }
    }
    return true;
}
}
