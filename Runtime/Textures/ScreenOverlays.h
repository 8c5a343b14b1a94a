#pragma once

#include <cstdint>

class Texture;

// The overlays drawn at the end of every rendered frame, in window pixel
// space after the cameras and the immediate-mode GUI: the development
// watermark in development builds and, for the first 4.5 seconds on the
// start-up clock, the splash screen. developmentBuild is the build
// settings' "isDebugBuild" (read by the render step, whose library holds the
// build settings). Main thread.
void DrawScreenOverlays(bool developmentBuild);
// The image at its own size against the window's right edge, rows position
// to position + height, colour 128 on every channel; its height (0 and
// nothing drawn without an image).
int DrawWatermark(Texture* image, int position);
// One splash frame at the start-up clock's time.
void DrawSplashScreen();
// One splash frame at t seconds: the background cleared to (34, 44, 55),
// the logo (512 on windows of at least 1177.6 pixels each way, else 256) and
// its caption, fading out from 3.8 to 4.5 seconds. Nothing, not even the
// clear, while one of the splash images is missing.
void DrawSplashScreenAt(double t);
// Where one splash frame draws on a W x H window: the logo's side and the
// logo's and caption's rectangles (y up, negative heights: upright).
struct SplashLayout
{
    int logoSize;
    float logo[4];
    float caption[4];
};
SplashLayout ComputeSplashLayout(int width, int height);
// The splash images' alpha at t seconds.
float SplashAlphaAt(double t);
// The built-in "OrvexWaterMark-dev.png", looked up once and kept.
Texture* GetWatermarkImage();
// Forgets the watermark and a missing splash (a new built-in file).
void ForgetOverlayImages();
