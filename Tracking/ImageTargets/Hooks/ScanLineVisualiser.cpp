/*
 * Draws a sweeping scan line and fading feature point dots over the camera image while the target
 * finder is recognizing and the frame has no results. Setters leave colours and restarts under a
 * lock, and each render callback first moves them into the drawing state. After
 * onVideoBackgroundRendered, which draws the points and keeps the placement, onRenderSurface adds
 * the line; after onVideoBackgroundBound it works out a covering placement and draws both. A
 * callback that finds the textures not ready builds them and draws nothing. The points fade by the
 * position that drawLine last left.
 */
#include "Tracking/ImageTargets/Hooks/ScanLineVisualiser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/ImageTargets/Hooks/TargetFinder.h"
#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Services/VisualSearchNode.h"

namespace VRIX::ImageTargets
{
namespace
{
constexpr uint32_t kScanFormatRGBA8888 = 0x10001104;
constexpr int32_t kScanPortraitUp = 0x10005012;
constexpr int32_t kScanPortraitDown = 0x10005013;
constexpr int32_t kScanLandscapeDown = 0x10005015;
constexpr int32_t kScanMirroredHorizontally = 0x10005021;
constexpr int32_t kScanMirroredVertically = 0x10005022;

void* ScanPlatformCreateTexture(const uint8_t* rgba, int32_t width, int32_t height)
{
    ARImageBuffer_ image{};
    image.width = width;
    image.height = height;
    image.format = kScanFormatRGBA8888;
    image.pixels = const_cast<uint8_t*>(rgba);
    // Widened before multiplying, so the byte count isn't computed in 32 bits.
    image.bufferSize = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    image.stride = static_cast<uint32_t>(width) * 4;
    const int32_t exact = 1;
    return arRenderingTextureCreateFromImage(&image, &exact);
}

void ScanPlatformReleaseTexture(void* texture)
{
    arRenderingTextureDestroy(static_cast<ARRenderingTexture*>(texture));
}

// These hooks are shared by all visualisers. They are atomic because they can be replaced while a
// callback loads them.
std::atomic<ScanLineVisualiser::CreateTexture> g_ScanCreate{&ScanPlatformCreateTexture};
std::atomic<ScanLineVisualiser::ReleaseTexture> g_ScanRelease{&ScanPlatformReleaseTexture};
std::atomic<ScanLineVisualiser::EyewearQuery> g_ScanEyewear{nullptr};
std::atomic<ScanLineVisualiser::Clock> g_ScanClock{nullptr};

KitTimestamp ScanNow()
{
    const ScanLineVisualiser::Clock clock = g_ScanClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : KitTimestamp::now();
}

// Clears the caller's pointer as well, so a second release does nothing. The release function is
// the one installed now, not the one installed when the texture was made.
void ReleaseScanTexture(void*& texture)
{
    if (texture != nullptr)
        g_ScanRelease.load(std::memory_order_acquire)(texture);
    texture = nullptr;
}

// Any value other than the two portrait ones, even an unknown one, is handled as landscape.
bool ScanIsPortrait(int32_t orientation)
{
    return orientation == kScanPortraitUp || orientation == kScanPortraitDown;
}

// Rounded down; the small bias keeps a colour given as n/255 at n despite
// the float's rounding.
uint8_t ScanUnitToByte(float value)
{
    if (!(value > 0))
        return 0;  // NaN too
    // The cap at 1 keeps the cast within a byte: 2.0 and 1.0 both give 255, while 0.5 gives
    // 127.501 and so 127.
    const float scaled = std::floor(std::min(value, 1.0f) * 255.0f + 1e-3f);
    return static_cast<uint8_t>(scaled);
}

// Column-major identity with the offset in elements 12 and 13.
void ScanTranslation(float modelView[16], float x, float y)
{
    std::memset(modelView, 0, 16 * sizeof(float));
    modelView[0] = modelView[5] = modelView[10] = modelView[15] = 1;
    modelView[12] = x;
    modelView[13] = y;
}

// The built-in dot: transparent border, opaque over a disc of 14 pixels
// (soft for 4 more), white in its core and the given colour around it.
void MakeScanSprite(uint8_t* pixels, const uint8_t colour[3])
{
    const int32_t size = ScanLineVisualiser::kSpriteSize;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            // The centre lies between pixels 15 and 16, which keeps the dot symmetric on an
            // even-sized sprite.
            const float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            // The edge falls linearly from distance 7 to 11: at distance 9 it is 255 * 2 / 4 =
            // 127.5, stored as 127.
            const float alpha = d <= 7 ? 255.0f : (d < 11 ? 255.0f * (11 - d) / 4 : 0.0f);
            uint8_t* pixel = pixels + (y * size + x) * 4;
            const bool core = d <= 3;
            for (int c = 0; c < 3; ++c)
                pixel[c] = core ? 255 : colour[c];
            pixel[3] = static_cast<uint8_t>(alpha);
        }
}

// The built-in glow: white, a soft horizontal band with a bright core
// (rows 31-33), clear in the top 7 and the bottom 9 rows.
void MakeScanLineStrip(uint8_t* pixels)
{
    for (int32_t row = 0; row < ScanLineVisualiser::kLineHeight; ++row)
    {
        // Quadratic ramps lead to the core from both sides. Row 18 gives 124 * (12/23)^2, stored
        // as 33, and row 44 gives 250 * (1 - 11/22)^2 = 62.5, stored as 62.
        float alpha = 0;
        if (row >= 7 && row <= 29)
            alpha = 124.0f * std::pow(static_cast<float>(row - 6) / 23.0f, 2.0f);
        else if (row == 30)
            alpha = 160;
        else if (row == 31)
            alpha = 198;
        else if (row == 32)
            alpha = 255;
        else if (row == 33)
            alpha = 250;
        else if (row >= 34 && row < 55)
            alpha = 250.0f * std::pow(1.0f - static_cast<float>(row - 33) / 22.0f, 2.0f);
        for (int32_t x = 0; x < ScanLineVisualiser::kLineWidth; ++x)
        {
            uint8_t* pixel = pixels + (row * ScanLineVisualiser::kLineWidth + x) * 4;
            pixel[0] = pixel[1] = pixel[2] = 255;
            pixel[3] = static_cast<uint8_t>(alpha);
        }
    }
}
}

// Null puts the platform function back. Textures already made go to the new release function, so
// it must be able to take them.
void ScanLineVisualiser::setTextureFunctions(CreateTexture create, ReleaseTexture release)
{
    g_ScanCreate.store(create != nullptr ? create : &ScanPlatformCreateTexture, std::memory_order_release);
    g_ScanRelease.store(release != nullptr ? release : &ScanPlatformReleaseTexture, std::memory_order_release);
}

// With a null query decideDrawing doesn't consider eyewear at all.
void ScanLineVisualiser::setEyewearQuery(EyewearQuery query)
{
    g_ScanEyewear.store(query, std::memory_order_release);
}

// Null returns to the system time. A clock should not report zero nanoseconds, which drawLine
// reads as no previous draw.
void ScanLineVisualiser::setClock(Clock clock)
{
    g_ScanClock.store(clock, std::memory_order_release);
}

// Only paints the pixels in memory; the textures wait for prepare. The quad functions are looked
// up only when the extension is listed, and the drawing code checks the draw function for null
// before each call.
ScanLineVisualiser::ScanLineVisualiser(TargetFinder* finder) : m_Finder(finder)
{
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
    {
        m_DrawQuad = reinterpret_cast<DrawQuad>(PLGetExtensionFunction("arrdtq"));
        m_InitQuad = reinterpret_cast<InitQuad>(PLGetExtensionFunction("arritq"));
    }
    PLGetLastError();
    uint8_t colour[3];
    for (int c = 0; c < 3; ++c)
        colour[c] = ScanUnitToByte(m_Points.colour[c]);
    MakeScanSprite(m_Sprite, colour);
    MakeScanLineStrip(m_LineStrip);
}

ScanLineVisualiser::~ScanLineVisualiser()
{
    ReleaseScanTexture(m_Points.texture);
    ReleaseScanTexture(m_Line.texture);
}

// Only leaves a request; takeColours applies it at the next render callback, so the line state is
// not changed in the middle of a draw.
void ScanLineVisualiser::restartScan()
{
    KitLockGuard<KitMutex> guard(m_ColourLock);
    m_RestartRequested = true;
}

void ScanLineVisualiser::setScanlineColor(float r, float g, float b)
{
    KitLockGuard<KitMutex> guard(m_ColourLock);
    m_LineColour[0] = r;
    m_LineColour[1] = g;
    m_LineColour[2] = b;
}

// The point colour is baked into the sprite's pixels, so a change must also be flagged to rebuild
// the texture. The line colour is passed with each draw and needs no flag.
void ScanLineVisualiser::setPointColor(float r, float g, float b)
{
    KitLockGuard<KitMutex> guard(m_ColourLock);
    m_PointColour[0] = r;
    m_PointColour[1] = g;
    m_PointColour[2] = b;
    m_PointColourChanged = true;
}

void ScanLineVisualiser::takeColours()
{
    bool recolour;
    {
        KitLockGuard<KitMutex> guard(m_ColourLock);
        for (int c = 0; c < 3; ++c)
        {
            m_Line.colour[c] = m_LineColour[c];
            m_Points.colour[c] = m_PointColour[c];
        }
        recolour = m_PointColourChanged;
        m_PointColourChanged = false;
        if (m_RestartRequested)
        {
            m_Line.restart = true;
            m_Line.lastTime = KitTimestamp();
            m_RestartRequested = false;
        }
    }
    // Done after the lock is released, so setters don't wait for pixel and texture work.
    if (recolour)
    {
        recolourSprite();
        // The next points draw re-creates it from the new pixels.
        ReleaseScanTexture(m_Points.texture);
    }
}

void ScanLineVisualiser::recolourSprite()
{
    uint8_t colour[3];
    for (int c = 0; c < 3; ++c)
        colour[c] = ScanUnitToByte(m_Points.colour[c]);
    for (int32_t i = 0; i < kSpriteSize * kSpriteSize; ++i)
    {
        // The alpha byte is left alone, so the dot keeps its shape and soft edge.
        uint8_t* pixel = m_Sprite + i * 4;
        if (pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            pixel[c] = colour[c];
    }
}

// Builds both textures from the current colours, releasing the old ones first so that a repeated
// call leaks none.
void ScanLineVisualiser::prepare()
{
    takeColours();
    if (m_InitQuad != nullptr)
        m_InitQuad();
    recolourSprite();
    ReleaseScanTexture(m_Points.texture);
    ReleaseScanTexture(m_Line.texture);
    const CreateTexture create = g_ScanCreate.load(std::memory_order_acquire);
    m_Points.texture = create(m_Sprite, kSpriteSize, kSpriteSize);
    m_Line.texture = create(m_LineStrip, kLineWidth, kLineHeight);
    // If either creation fails this stays false, and the next callback tries the whole preparation
    // again.
    m_Ready = m_Points.texture != nullptr && m_Line.texture != nullptr;
}

// Rebuilds even when already ready, since textures made for an earlier surface are not reused.
void ScanLineVisualiser::onSurfaceCreated()
{
    prepare();
}

// Drawing needs a recognizing finder, no result in the frame and no stereo eyewear. A null frame
// counts as having no results.
void ScanLineVisualiser::decideDrawing(const TrackingFrame* frame)
{
    if (m_Finder == nullptr || !m_Finder->isRecognizing())
    {
        m_Drawing = false;
        return;
    }
    if (frame != nullptr && frame->resultCount() > 0)
    {
        m_Drawing = false;
        return;
    }
    bool stereo = false;
    const EyewearQuery eyewear = g_ScanEyewear.load(std::memory_order_acquire);
    // The stereo flag counts only when the query returns true; otherwise drawing goes ahead.
    if (eyewear != nullptr && eyewear(&stereo))
        m_Drawing = !stereo;
    else
        m_Drawing = true;
}

void ScanLineVisualiser::onVideoBackgroundRendered(const TrackingFrame* frame, const int32_t surface[2],
                                                   const int32_t image[2], const VideoBackgroundPlacement& placement)
{
    if (!m_Ready)
    {
        prepare();
        return;
    }
    takeColours();
    const bool was = m_Drawing;
    decideDrawing(frame);
    // When drawing resumes, the line starts again from its first visible position rather than from
    // where it stopped.
    if (m_Drawing && !was)
    {
        m_Line.restart = true;
        m_Line.lastTime = KitTimestamp();
    }
    if (m_Drawing)
        drawPoints(surface, image, placement);
    // Kept even when nothing is drawn; the unbound path of onRenderSurface takes its placement
    // from here.
    m_Stored = placement;
    m_Bound = false;
}

void ScanLineVisualiser::onVideoBackgroundBound(const TrackingFrame* frame, const int32_t surface[2],
                                                const int32_t image[2])
{
    if (!m_Ready)
    {
        prepare();
        return;
    }
    takeColours();
    // Sends onRenderSurface down the path that computes its own placement, as none is passed here.
    m_Bound = true;
    decideDrawing(frame);
}

void ScanLineVisualiser::onRenderSurface(const int32_t surface[2], const int32_t image[2])
{
    if (!m_Ready)
    {
        prepare();
        return;
    }
    takeColours();
    if (!m_Drawing)
        return;
    // The points were already drawn by onVideoBackgroundRendered, so only the line remains.
    if (!m_Bound)
    {
        drawLine(m_Stored, surface);
        return;
    }
    // The camera image covering the surface at its own aspect ratio.
    VideoBackgroundPlacement cover;
    const int32_t sw = surface[0], sh = surface[1], iw = image[0], ih = image[1];
    // Both sizes are divisors below.
    if (iw <= 0 || ih <= 0)
        return;
    // In portrait the image's width runs along the surface's height. A 640x480 image on a
    // 1080x1920 surface gets height 1920 and width 480 * 1920 / 640 = 1440, which covers 1080. On
    // a 1600x1920 surface 1440 is too narrow, so it becomes 1600 wide and 2133 high.
    if (ScanIsPortrait(PLGetSurfaceOrientation()))
    {
        cover.height = sh;
        cover.width = static_cast<int32_t>(static_cast<int64_t>(ih) * sh / iw);
        if (cover.width < sw)
        {
            cover.width = sw;
            cover.height = static_cast<int32_t>(static_cast<int64_t>(sw) * iw / ih);
        }
    }
    else
    {
        cover.width = sw;
        // A 640x480 image on a 1920x1080 surface gives 1920x1440. On 1000x900 the height would be
        // 750, so it grows to 1200x900.
        cover.height = static_cast<int32_t>(static_cast<int64_t>(ih) * sw / iw);
        if (cover.height < sh)
        {
            cover.width = static_cast<int32_t>(static_cast<int64_t>(sh) * iw / ih);
            cover.height = sh;
        }
    }
    // The points come first and so fade by the line's position from the previous draw.
    drawPoints(surface, image, cover);
    drawLine(cover, surface);
}

// Moves the line by the time since its last draw, then draws it. The position counts placement
// pixels down from the placement's top edge.
void ScanLineVisualiser::drawLine(const VideoBackgroundPlacement& c, const int32_t surface[2])
{
    const int32_t sw = surface[0], sh = surface[1];
    const float cw = static_cast<float>(c.width), ch = static_cast<float>(c.height);
    if (c.width <= 0 || c.height <= 0)
        return;
    m_Line.portrait = ScanIsPortrait(PLGetSurfaceOrientation());
    const KitTimestamp now = ScanNow();
    // A zero last time means no earlier draw, so no time has passed.
    const double dt = m_Line.lastTime.toNanoseconds() == 0 ? 0.0 : now.toSeconds() - m_Line.lastTime.toSeconds();
    m_Line.lastTime = now;
    float low = 0, high = ch;
    // A placement taller than the surface is cropped equally at both ends, and the line keeps to
    // the visible part: height 1440 on a surface of 1080 gives 180 to 1260.
    if (!(ch < static_cast<float>(sh)))
    {
        low = (ch - static_cast<float>(sh)) / 2;
        high = static_cast<float>(sh) + low;
    }
    if (m_Line.restart)
    {
        m_Line.movingBack = false;
        m_Line.position = low;
        m_Line.restart = false;
    }
    else
    {
        const float sweep = m_Line.portrait ? 4.0f : 2.5f;
        // The sweep is the seconds needed for the full placement height, not just the visible
        // part. In landscape a height of 1440 moves at 1440 / 2.5 = 576 pixels a second.
        const float step = static_cast<float>(dt) * ch / sweep;
        if (m_Line.movingBack)
        {
            m_Line.position -= step;
            // Any overshoot is dropped at either end, so a long pause leaves the line at the edge,
            // turned round, instead of outside the range.
            if (m_Line.position < low)
            {
                m_Line.position = low;
                m_Line.movingBack = false;
            }
        }
        else
        {
            m_Line.position += step;
            if (m_Line.position > high)
            {
                m_Line.position = high;
                m_Line.movingBack = true;
            }
        }
    }
    std::memset(m_Line.projection, 0, sizeof m_Line.projection);
    m_Line.projection[0] = 1 / (cw / 2);
    m_Line.projection[5] = 1 / (ch / 2);
    m_Line.projection[10] = -0.1f;
    m_Line.projection[14] = 1;
    m_Line.projection[15] = 1;
    float modelView[16];
    // The vertical axis points up from the centre: with height 1440, position 180 becomes 540,
    // three quarters of the way from the centre to the top.
    ScanTranslation(modelView, 0, ch / 2 - m_Line.position);
    m_Line.colour[3] = 1;
    if (m_DrawQuad != nullptr && m_Line.texture != nullptr)
        m_DrawQuad(m_Line.texture, m_Line.projection, modelView, m_Line.textureCoordinates,
                   c.x + (sw - c.width) / 2, c.y + (sh - c.height) / 2, c.width, c.height, cw,
                   static_cast<float>(kLineHeight), m_Line.colour);
}

// Draws each feature point as a dot that is brightest where the line has just passed. Positions
// and sizes are worked out in image pixels, and the projection scales them to the placement.
void ScanLineVisualiser::drawPoints(const int32_t surface[2], const int32_t image[2],
                                    const VideoBackgroundPlacement& c)
{
    // takeColours drops this texture after a colour change.
    if (m_Points.texture == nullptr)
        m_Points.texture = g_ScanCreate.load(std::memory_order_acquire)(m_Sprite, kSpriteSize, kSpriteSize);
    const float sw = static_cast<float>(surface[0]), sh = static_cast<float>(surface[1]);
    const float iw = static_cast<float>(image[0]), ih = static_cast<float>(image[1]);
    const float cw = static_cast<float>(c.width), ch = static_cast<float>(c.height);
    if (image[0] <= 0 || image[1] <= 0 || c.width <= 0 || c.height <= 0 || surface[0] <= 0 || surface[1] <= 0)
        return;
    const int32_t orientation = PLGetSurfaceOrientation();
    const bool portrait = ScanIsPortrait(orientation);
    m_Points.portrait = portrait;
    std::memset(m_Points.projection, 0, sizeof m_Points.projection);
    // In portrait the image is turned a quarter, so its height spans the horizontal axis and its
    // width the vertical one.
    m_Points.projection[0] = portrait ? 2 / ih : 2 / iw;
    m_Points.projection[5] = portrait ? -2 / iw : -2 / ih;
    m_Points.projection[10] = -0.2f;
    m_Points.projection[15] = 1;
    m_Points.surface[0] = sw;
    m_Points.surface[1] = sh;
    m_Points.image[0] = iw;
    m_Points.image[1] = ih;
    m_Points.background[0] = cw;
    m_Points.background[1] = ch;
    m_Points.origin[0] = (sw - cw) / 2 + static_cast<float>(c.x);
    m_Points.origin[1] = (sh - ch) / 2 + static_cast<float>(c.y);
    // In image pixels: an image 640 wide gives 0.045 * 640 = 28.8 on a surface of 1920x1080, and
    // the same in portrait on 1080x1920.
    m_Points.pointSize = 0.045f * std::max(sw, sh) * iw / (portrait ? sh : sw);
    // Converts the line's position from placement to image pixels: position 180 in a placement
    // 1920 wide, with an image 640 wide, is 60.
    const float w = m_Line.position * iw / (portrait ? ch : cw);

    VisualSearchPoint points[kMaxPoints];
    const int32_t count = m_Finder != nullptr ? m_Finder->getFeaturePoints(points, kMaxPoints) : 0;
    // D and E bound the visible part of the image along the sweep, F is its length and G the share
    // of it over which a dot fades. For a 640x480 image placed at 1920x1440 on a 1920x1080
    // surface, F is 360, D 60, E 420 and the band 0.4 * 360 = 144.
    float G, D, E, F;
    if (portrait)
    {
        G = 0.2f;
        if (sh > ch)
            D = 0, E = iw, F = iw;
        else
            F = sh * iw / ch, D = (iw - F) / 2, E = iw - D;
    }
    else
    {
        G = 0.4f;
        if (sh > ch)
            D = 0, E = ih, F = ih;
        else
            F = sh * iw / cw, D = (ih - F) / 2, E = ih - D;
    }
    const float band = G * F;
    // The band is a divisor below.
    if (!(band > 0))
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        float x = static_cast<float>(points[i].x), y = static_cast<float>(points[i].y);
        // The points are moved to where the displayed image shows them: mirroring first, then a
        // half turn for the upside-down orientations.
        if (c.reflection == kScanMirroredHorizontally)
            x = iw - x;
        else if (c.reflection == kScanMirroredVertically)
            y = ih - y;
        if (orientation == kScanPortraitDown || orientation == kScanLandscapeDown)
            x = iw - x, y = ih - y;
        // The coordinate along the sweep, which follows image x in portrait and image y in
        // landscape.
        const float H = portrait ? x : y;
        float f;
        // The fade is the distance travelled since the line last passed the point, in bands. Ahead
        // of the line that path goes through the turning point, E or D. Moving forward with w 96,
        // D 60 and band 144, a point at 60 gives 36 / 144 = 0.25, and one at 120 gives (120 + 96 -
        // 120) / 144, about 0.67.
        if (m_Line.movingBack)
            f = H > w ? (H - w) / band : (2 * E - w - H) / band;
        else
            f = H < w ? (w - H) / band : (H + w - 2 * D) / band;
        // A point beyond the visible range can make the fade negative, so alpha is capped at 1.
        // After a full band it reaches zero and the point is skipped.
        const float alpha = std::min(1.0f, 1 - f);
        if (!(alpha > 0))
            continue;
        float modelView[16];
        // The quarter turn puts image corner (0, 0) at the top right in portrait; in landscape it
        // stays at the top left.
        if (portrait)
            ScanTranslation(modelView, ih / 2 - y, x - iw / 2);
        else
            ScanTranslation(modelView, x - iw / 2, y - ih / 2);
        // Only the alpha changes from point to point.
        m_Points.tint[3] = alpha;
        if (m_DrawQuad != nullptr && m_Points.texture != nullptr)
            m_DrawQuad(m_Points.texture, m_Points.projection, modelView, m_Points.textureCoordinates,
                       static_cast<int32_t>(m_Points.origin[0]), static_cast<int32_t>(m_Points.origin[1]), c.width,
                       c.height, m_Points.pointSize, m_Points.pointSize, m_Points.tint);
    }
}
}
