#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Services/Compositor.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"

// Bitmap drawing on the compositor: image contexts at a screen scale that
// views draw their hierarchies into, pictures cropped by pixel rectangles,
// and pictures drawn into 32-bit ARGB memory (premultiplied, origin at the
// bottom left) as a bitmap context over a pixel buffer draws them. Image
// contexts are main-thread only (they read views); the other two run on any
// thread.
namespace orvex::ui
{
class ImageContext
{
public:
    // A context of size points at scale (0: the main screen's), transparent,
    // or white when opaque. An empty or huge size makes an empty context.
    ImageContext(const Size& size, bool opaque, double scale);

    double GetScale() const { return m_Scale; }
    // Draws the view's hierarchy into the rectangle (points of the context),
    // scaled to it (subviews reaching past the view's bounds unclipped, as
    // the view shows them); false when nothing could be drawn.
    bool DrawViewHierarchy(const View& view, const Rect& rect);
    // The context's picture (pixels: points times the scale); null when empty.
    std::shared_ptr<Image> GetImage() const;
    // The same, the context's pixels moved into it (or the very picture it
    // took whole): the context is empty afterwards.
    std::shared_ptr<const Image> TakeImage();

private:
    void Materialize();
    bool TakesWholePicture(const View& view, const Rect& rect, std::shared_ptr<const Image>& picture) const;

    Canvas m_Canvas;  // its pixels made when first drawn over
    double m_Scale;
    bool m_Opaque;
    bool m_Touched = false;
    std::shared_ptr<const Image> m_Adopted;  // a picture taken whole, shared
};

// The part of the picture inside the rectangle (pixels from its top left),
// limited to the picture; null when nothing is left.
std::shared_ptr<Image> CropImage(const Image& image, const Rect& rect);

// Draws the picture into the rectangle of ARGB memory (width x height
// pixels, rows bytesPerRow apart, the first row the top; the rectangle in
// bitmap coordinates: x from the left, y from the bottom), at its own size
// when the rectangle has it and scaled otherwise, alpha premultiplied over
// what is there. False for memory too small for its size.
bool DrawImageIntoARGB(uint8_t* base, int width, int height, size_t bytesPerRow, const Image& image, const Rect& rect);
}
