#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"

// The scanning effect drawn over the video background while cloud
// recognition runs: a glowing line sweeping up and down the background and
// glowing points at the features the recognition node is looking at, lit as
// the line passes and fading behind it. All drawing goes through the
// platform's "arritq" (prepare the quad program) and "arrdtq" (draw one
// textured, coloured quad) extension functions.
//
// Threads: the notifications run on the rendering thread, which alone owns
// the textures and the sprite's pixels; the colour setters run on the
// application's thread and only record the colours under the colour lock (a
// leaf). The rendering thread takes them up at its next draw and, for a new
// point colour, recolours the sprite and re-creates its texture there.
namespace VRIX
{
class TrackingFrame;
}

namespace VRIX::ImageTargets
{
class TargetFinder;

// Where the video background was drawn (pixels of the surface) and how.
struct VideoBackgroundPlacement
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t reflection = 0x10005020;  // 0x10005021 mirrored horizontally, 0x10005022 vertically
};

class ScanLineVisualiser
{
public:
    static constexpr int32_t kSpriteSize = 32;
    static constexpr int32_t kLineWidth = 8;
    static constexpr int32_t kLineHeight = 64;
    static constexpr int32_t kMaxPoints = 80;

    // The platform textures, RGBA8888 (0x10001104) pixels; tests replace them.
    using CreateTexture = void* (*)(const uint8_t* rgba, int32_t width, int32_t height);
    using ReleaseTexture = void (*)(void* texture);
    static void setTextureFunctions(CreateTexture create, ReleaseTexture release);
    // Whether an eyewear device was detected (then *stereo: its stereo mode
    // is on); the eyewear sub-system installs it. Null: none.
    using EyewearQuery = bool (*)(bool* stereo);
    static void setEyewearQuery(EyewearQuery query);
    // The clock of the sweep; tests replace it (null: the kit's clock).
    using Clock = KitTimestamp (*)();
    static void setClock(Clock clock);

    explicit ScanLineVisualiser(TargetFinder* finder);
    ~ScanLineVisualiser();
    ScanLineVisualiser(const ScanLineVisualiser&) = delete;
    ScanLineVisualiser& operator=(const ScanLineVisualiser&) = delete;

    // ---- rendering thread
    void onSurfaceCreated();
    // frame: the tracking frame drawn (null: none); while it holds a tracker
    // result nothing is drawn.
    void onVideoBackgroundRendered(const TrackingFrame* frame, const int32_t surface[2], const int32_t image[2],
                                   const VideoBackgroundPlacement& placement);
    void onVideoBackgroundBound(const TrackingFrame* frame, const int32_t surface[2], const int32_t image[2]);
    void onRenderSurface(const int32_t surface[2], const int32_t image[2]);

    // ---- any thread
    // The next line starts at the top of the visible band, moving forward.
    void restartScan();
    void setScanlineColor(float r, float g, float b);
    void setPointColor(float r, float g, float b);

    // ---- what tests read (rendering thread)
    bool isReady() const { return m_Ready; }
    bool isDrawing() const { return m_Drawing; }
    float linePosition() const { return m_Line.position; }
    bool lineMovingBack() const { return m_Line.movingBack; }
    const uint8_t* spritePixels() const { return m_Sprite; }
    const uint8_t* linePixels() const { return m_LineStrip; }
    void* pointTexture() const { return m_Points.texture; }
    float pointSize() const { return m_Points.pointSize; }

private:
    struct ScanLine
    {
        bool portrait = false;
        bool movingBack = false;
        float position = 0;
        float projection[16] = {};
        float textureCoordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        KitTimestamp lastTime;
        void* texture = nullptr;
        bool restart = true;
        float colour[4] = {1, 1, 1, 1};
    };
    struct FeaturePoints
    {
        float surface[2] = {};
        float image[2] = {};
        float background[2] = {};
        float origin[2] = {};
        bool portrait = false;
        float projection[16] = {};
        float textureCoordinates[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        void* texture = nullptr;
        float pointSize = 0;
        float colour[3] = {109.0f / 255, 252.0f / 255, 73.0f / 255};
        float tint[4] = {1, 1, 1, 1};
    };
    using InitQuad = int (*)();
    using DrawQuad = int (*)(void* texture, const float* projection, const float* modelView,
                             const float* textureCoordinates, int32_t x, int32_t y, int32_t width, int32_t height,
                             float quadWidth, float quadHeight, const float* keyColour);

    void prepare();
    // Takes up the colours the setters recorded.
    void takeColours();
    void recolourSprite();
    void decideDrawing(const TrackingFrame* frame);
    void drawLine(const VideoBackgroundPlacement& c, const int32_t surface[2]);
    void drawPoints(const int32_t surface[2], const int32_t image[2], const VideoBackgroundPlacement& c);

    TargetFinder* m_Finder;
    ScanLine m_Line;
    FeaturePoints m_Points;
    VideoBackgroundPlacement m_Stored;
    bool m_Drawing = false;
    bool m_Bound = false;
    bool m_Ready = false;
    InitQuad m_InitQuad = nullptr;
    DrawQuad m_DrawQuad = nullptr;
    uint8_t m_Sprite[kSpriteSize * kSpriteSize * 4];
    uint8_t m_LineStrip[kLineWidth * kLineHeight * 4];

    // What the setters recorded for the rendering thread.
    KitMutex m_ColourLock;
    float m_LineColour[3] = {1, 1, 1};
    float m_PointColour[3] = {109.0f / 255, 252.0f / 255, 73.0f / 255};
    bool m_PointColourChanged = false;
    bool m_RestartRequested = false;
};
}
