#pragma once
// The text-recognition node's geometry: the window of the camera image a
// recognition reads (the tracking region widened along the reading
// direction, clipped, cut to multiples of 8), the window turned upright by
// the region's up direction (1 up is up, 2 the text's top at the right, 3
// upside down, 4 the top at the left), and a recognised word carried back
// from the upright window into the camera image: its box, pose, size,
// letter mask and letter boxes.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
struct RecognizedWord;

// x, y, width, height and up direction (1-4).
struct RecoRegion
{
    int32_t x = 0, y = 0, width = 0, height = 0, up = 1;
};

// The window of a tracking region in an image of width x height: widened by
// 24 pixels along the reading direction, clipped to the image, its size
// cut to multiples of 8. A size that clipping leaves negative (a region
// starting beyond the image) is 0, which the preparation takes as the
// whole image.
RecoRegion RecoWindow(const RecoRegion& tracking, int32_t imageWidth, int32_t imageHeight);

// The window turned: width and height swapped for up directions 2 and 4
// when the region is used.
RecoRegion UprightWindow(const RecoRegion& window, bool useRegion);

// Whether the preparation reads the whole image instead: a negative corner,
// no width or height, or the region not used.
bool RecoWindowIsWholeImage(const RecoRegion& window, bool useRegion);

// Copies the window of a grey image (rows stride bytes apart) turned
// upright into out (rows of the upright width, stride = width); false when
// a row of the window would leave the image or out is too small.
bool CopyUprightWindow(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const RecoRegion& window,
                       uint8_t* out, uint64_t outSize);

// A recognised word placed in the camera image.
struct RecoWordPlacement
{
    int32_t box[4] = {};  // x0, x1, y0, y1
    bool insideRegion = false;
    Matrix34F pose{};
    Vec2F size{};
};

// The word's corners (its box in the upright window) in the camera image
// through the window; kept only when the box lies inside the tracking
// region (its right and bottom edges excluded). The pose turns about the
// viewing axis by the up direction's angle and moves to the box's centre
// from the full image's centre (y up).
RecoWordPlacement PlaceRecognizedWord(const RecognizedWord& word, const RecoRegion& window,
                                      const RecoRegion& tracking, int32_t fullWidth, int32_t fullHeight);

// The images of the frame a recognition reads, as the store offers them.
struct RecoFrameImage
{
    int32_t width = 0;
    bool grey8 = false;
    int64_t dataTime = 0;  // nanoseconds
};
struct RecoFrameChoice
{
    int32_t full = -1;   // index of the widest grey image of the newest time
    int32_t small = -1;  // index of the one whose width is nearest 320 (by ratio)
    int64_t dataTime = 0;
};
// Among the grey 8-bit images of the newest data time: the widest and the
// one nearest 320 pixels wide by ratio, the first on ties; -1 when none.
RecoFrameChoice ChooseRecoFrameImages(const RecoFrameImage* images, int32_t count);

// The letter mask: each label minus one (no letter, 0, becomes 255).
void LetterMaskOfLabels(const uint8_t* labels, uint64_t count, uint8_t* mask);

// One record a letter: its two columns over the label image's width, then
// 0 and 1.
KitVector<Vec4F> LetterBoxesOf(const RecognizedWord& word);
}
