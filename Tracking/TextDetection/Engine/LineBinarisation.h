#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
struct TextBlock;

// What a region fill collected.
struct FillStats
{
    int32_t count = 0;
    int32_t mean = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of a line image.
struct TextRect
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Fills the 4-connected (or, with connectivity 8, 8-connected) region of
// pixels equal to image[y][x] with newValue; scratch (resized to the image
// when it differs) is the visited mask. The pending spans grow as needed
// (at most one per filled pixel), so a fill always completes. False for a
// seed outside the image.
bool FloodFillRegion(ByteImage& image, int32_t x, int32_t y, uint8_t newValue, FillStats* stats, int32_t connectivity,
                     ByteImage& scratch);
// Every border pixel still equal to value starts an 8-connected fill.
void FillBorderRegions(ByteImage& image, uint8_t value, uint8_t newValue);
// The same with newValue 0 for the chosen sides: 8 top, 4 bottom, 2 left, 1 right.
void ClearBorderRegions(ByteImage& image, uint8_t value, int32_t sides);
void InvertImage(ByteImage& image);
// The grey image's edge strength: Sobel energies scaled to 0-255 (out is
// made of the grey image's size).
bool EdgeImage(const ByteImage& grey, ByteImage& out);
// Whether the non-zero grey levels are complex (the line needs strips);
// entropy receives their entropy in bits, histogram (256, zeroed by the
// caller) their counts.
bool HistogramComplexity(const ByteImage& grey, float& entropy, int32_t* histogram);
// Means and variances of the non-zero grey pixels whose mask pixel has bit
// 0 set (class 1) and clear (class 0); an empty class gives mean 0 and
// variance 0.
void ClassStatistics(const ByteImage& grey, const ByteImage& mask, float& mean1, float& mean0, float& variance1,
                     float& variance0);
// Thresholds one strip of the grey image into out (iterated class means,
// at most 64 rounds; an empty class keeps its previous mean); the rounds.
int32_t StripThreshold(const ByteImage& grey, const TextRect& strip, float& backgroundMean, float& textMean,
                       ByteImage& out, float bias);
// The Otsu threshold of the non-zero pixels (0 when there are none).
int32_t OtsuThresholdNonZero(const uint8_t* data, int32_t width, int32_t height, int32_t stride);
// Keeps the binary mask's ink that lies in the region mask or reaches it
// without touching the border; the top row of the first larger region
// found above rowLimit, else rowLimit. Every pixel ends 0 or 255.
int32_t CleanTextMask(const ByteImage& regionMask, ByteImage& binary, int32_t rowLimit);

// The strips a line of width x height is thresholded in: their first
// columns (the last strip runs to the width). Empty when the line needs
// none (ratio 0, or ratio 7 or less and not complex).
KitVector<int32_t> LineStrips(int32_t width, int32_t height, bool complex);
// Crops the three line images to the text's rows into the block's
// textMask, regionMask and edgeImage (48 rows for the caller's sizes);
// the new top margin.
int32_t CropLineImages(const ByteImage& binary, const ByteImage& mask, const ByteImage& edge, int32_t pos,
                       int32_t margin, int32_t top, TextBlock& block);
// The rectified grey line (height 48 + 2 pos + margin) into the block's
// three images by strips, class statistics or the patch binarisation,
// chosen from its size and complexity; the new top margin. Every mask pixel
// ends 0 or 255.
int32_t BinarizeTextLine(const ByteImage& grey, TextBlock& block, int32_t charHeight, int32_t pos, int32_t margin);
}
