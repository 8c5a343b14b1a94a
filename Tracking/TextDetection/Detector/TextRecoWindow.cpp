/*
 * Works out which part of a camera image a text reading uses and carries each word found there
 * back into that image. RecoWindow turns the tracking region into a window, CopyUprightWindow
 * copies that window's pixels turned upright, and PlaceRecognizedWord takes corners measured in
 * the upright copy back through the same window. The two switches on the up direction are inverses
 * of each other, so a change to one needs the matching change in the other. ChooseRecoFrameImages
 * picks the frame's images by time and width. No function here keeps state between calls.
 */
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"

#include <algorithm>
#include <cmath>

#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"

namespace VRIX
{
RecoRegion RecoWindow(const RecoRegion& tracking, int32_t imageWidth, int32_t imageHeight)
{
    // In 64 bits: the region's values are the application's.
    const int64_t x = tracking.x, y = tracking.y, w = tracking.width, h = tracking.height;
    // With the text's top at the right or left, its lines run along the image's y axis, so the
    // margin goes above and below instead of to the sides.
    const bool sideways = tracking.up == 2 || tracking.up == 4;
    const int64_t widenX = sideways ? 0 : 24, widenY = sideways ? 24 : 0;
    const int64_t x0 = std::max<int64_t>(x - widenX, 0), y0 = std::max<int64_t>(y - widenY, 0);
    const int64_t x1 = std::min<int64_t>(x + w + widenX, imageWidth), y1 = std::min<int64_t>(y + h + widenY, imageHeight);
    RecoRegion window;
    window.x = static_cast<int32_t>(std::min<int64_t>(x0, INT32_MAX));
    window.y = static_cast<int32_t>(std::min<int64_t>(y0, INT32_MAX));
    // The origin stays and the cut comes off the right and bottom. For example x 10, width 100, up
    // 1 in a 640 wide image gives x0 = 0 and x1 = 134, so the width is 128.
    window.width = static_cast<int32_t>(std::max<int64_t>((x1 - x0) / 8 * 8, 0));
    window.height = static_cast<int32_t>(std::max<int64_t>((y1 - y0) / 8 * 8, 0));
    window.up = tracking.up;
    return window;
}

RecoRegion UprightWindow(const RecoRegion& window, bool useRegion)
{
    RecoRegion upright = window;
    // Only the size is swapped: x and y remain the window's corner in the camera image. A 48 x 128
    // window becomes 128 x 48.
    if (useRegion && (window.up == 2 || window.up == 4))
        std::swap(upright.width, upright.height);
    return upright;
}

bool RecoWindowIsWholeImage(const RecoRegion& window, bool useRegion)
{
    // A region with fewer than 8 pixels left after clipping also ends here, because RecoWindow
    // cuts its size to 0.
    return !useRegion || window.x < 0 || window.y < 0 || window.width <= 0 || window.height <= 0;
}

bool CopyUprightWindow(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const RecoRegion& window,
                       uint8_t* out, uint64_t outSize)
{
    const int64_t ww = window.width, wh = window.height;
    // Everything is checked before the first write, so out is untouched when the answer is false.
    if (pixels == nullptr || out == nullptr || ww <= 0 || wh <= 0 || window.x < 0 || window.y < 0 || stride < width ||
        static_cast<uint64_t>(ww * wh) > outSize)
        return false;
    // Every row of the window inside the image's pixels.
    if (window.x + ww > width || window.y + wh > height)
        return false;
    for (int64_t i = 0; i < wh; ++i)
    {
        const uint8_t* row = pixels + (window.y + i) * static_cast<int64_t>(stride) + window.x;
        for (int64_t j = 0; j < ww; ++j)
        {
            // Column j, row i of the window goes to (column, row) upright.
            int64_t column = j, line = i, rowLength = ww;
            switch (window.up)
            {
            case 2: column = i, line = ww - 1 - j, rowLength = wh; break;
            case 3: column = ww - 1 - j, line = wh - 1 - i; break;
            case 4: column = wh - 1 - i, line = j, rowLength = wh; break;
            default: break;
            }
            out[line * rowLength + column] = row[j];
        }
    }
    return true;
}

RecoWordPlacement PlaceRecognizedWord(const RecognizedWord& word, const RecoRegion& window,
                                      const RecoRegion& tracking, int32_t fullWidth, int32_t fullHeight)
{
    RecoWordPlacement placed;
    // Two opposite corners, top left and bottom right, are enough for the box, since the turns are
    // multiples of 90 degrees.
    const float l = static_cast<float>(word.corners[0]), t = static_cast<float>(word.corners[1]);
    const float r = static_cast<float>(word.corners[4]), b = static_cast<float>(word.corners[5]);
    const float wx = static_cast<float>(window.x), wy = static_cast<float>(window.y);
    const float ww = static_cast<float>(window.width), wh = static_cast<float>(window.height);
    float x[2] = {wx + l, wx + r}, y[2] = {wy + t, wy + b};
    float angle = 0;
    switch (window.up)
    {
    case 2:
        // Upright x runs down the image and upright y runs leftwards. With a window at (100, 50)
        // of width 48, the corners (10, 5) and (60, 25) become (143, 60) and (123, 110).
        x[0] = wx + ww - t, y[0] = wy + l, x[1] = wx + ww - b, y[1] = wy + r;
        angle = -static_cast<float>(M_PI) / 2;
        break;
    case 3:
        x[0] = wx + ww - r, y[0] = wy + wh - b, x[1] = wx + ww - l, y[1] = wy + wh - t;
        angle = static_cast<float>(M_PI);
        break;
    case 4:
        x[0] = wx + t, y[0] = wy + wh - l, x[1] = wx + b, y[1] = wy + wh - r;
        angle = static_cast<float>(M_PI) / 2;
        break;
    default:
        break;
    }
    // A turn can swap which corner has the smaller coordinate, hence the minimum and maximum.
    // Adding 0.5 before the cut rounds to the nearest pixel for coordinates that are not negative.
    placed.box[0] = static_cast<int32_t>(std::min(x[0], x[1]) + 0.5f);
    placed.box[1] = static_cast<int32_t>(std::max(x[0], x[1]) + 0.5f);
    placed.box[2] = static_cast<int32_t>(std::min(y[0], y[1]) + 0.5f);
    placed.box[3] = static_cast<int32_t>(std::max(y[0], y[1]) + 0.5f);
    const int64_t rx = tracking.x, ry = tracking.y, rw = tracking.width, rh = tracking.height;
    auto insideX = [&](int32_t v) { return v >= rx && v < rx + rw; };
    auto insideY = [&](int32_t v) { return v >= ry && v < ry + rh; };
    // The test uses the tracking region, not the wider window, so a word reaching into the margin
    // is read but not marked inside. For x 10 and width 100, a right edge of 109 passes and 110
    // does not.
    placed.insideRegion = insideX(placed.box[0]) && insideX(placed.box[1]) && insideY(placed.box[2]) && insideY(placed.box[3]);
    const float axis[3] = {0, 0, angle};
    float rotation[9];
    RotationFromAxisAngle(axis, rotation);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            placed.pose.data[row * 4 + column] = rotation[row * 3 + column];
    // The pose has rows of four, so entries 3, 7 and 11 are the translation. In a 640 x 480 image
    // a box centred at (133, 85) gives x = -187 and y = 155.
    placed.pose.data[3] = (x[0] + x[1]) / 2 - static_cast<float>(fullWidth) / 2;
    placed.pose.data[7] = static_cast<float>(fullHeight) / 2 - (y[0] + y[1]) / 2;
    placed.pose.data[11] = 0;
    const int32_t* c = word.corners;  // TL, TR, BR, BL
    // Each side is the mean of two opposite edges in the upright window, so the width follows the
    // reading direction whatever the turn.
    placed.size.data[0] = static_cast<float>((c[2] - c[0]) + (c[4] - c[6])) / 2;
    placed.size.data[1] = static_cast<float>((c[5] - c[3]) + (c[7] - c[1])) / 2;
    return placed;
}

void LetterMaskOfLabels(const uint8_t* labels, uint64_t count, uint8_t* mask)
{
    for (uint64_t i = 0; i < count; ++i)
        mask[i] = static_cast<uint8_t>(labels[i] - 1);
}

KitVector<Vec4F> LetterBoxesOf(const RecognizedWord& word)
{
    KitVector<Vec4F> boxes;
    const float w = static_cast<float>(word.labelImage.width());
    // Guards the division below: a word without a label image gets no boxes.
    if (w <= 0)
        return boxes;
    for (const RecognizedWord::Letter& letter : word.letters)
        boxes.pushBack(Vec4F{{letter.first / w, letter.last / w, 0.0f, 1.0f}});
    return boxes;
}

RecoFrameChoice ChooseRecoFrameImages(const RecoFrameImage* images, int32_t count)
{
    RecoFrameChoice choice;
    bool any = false;
    // The flag lets the first grey image set the time whatever its value, so times of zero or
    // below also work.
    for (int32_t i = 0; i < count; ++i)
        if (images[i].grey8 && (!any || images[i].dataTime > choice.dataTime))
        {
            choice.dataTime = images[i].dataTime;
            any = true;
        }
    double bestRatio = -1.0;
    for (int32_t i = 0; any && i < count; ++i)
    {
        const RecoFrameImage& image = images[i];
        if (!image.grey8 || image.dataTime != choice.dataTime)
            continue;
        if (choice.full < 0 || image.width > images[choice.full].width)
            choice.full = i;
        // An empty image is nearest nothing.
        double ratio = image.width > 0 ? image.width / 320.0 : 0.0;
        // Folds the ratio to at most 1, so twice and half of 320 are equally near: 640 and 160
        // both give 0.5. Because the best starts at -1, even an empty image is taken when there is
        // no other.
        if (ratio > 1.0)
            ratio = 1.0 / ratio;
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            choice.small = i;
        }
    }
    return choice;
}
}
