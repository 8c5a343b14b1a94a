/*
 * Picks a frame's depth and colour images out of a mixed attribute list and answers simple
 * membership questions. Both picks walk the whole list once, passing over entries that are not
 * images, hold no pixels or have another format. Depth may come from a different time than the
 * frame, colour may not.
 */
#include "Tracking/SLAMTracking/FrameInputPicks.h"

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX
{
bool IsDepthImageFormat(uint32_t format)
{
    return format == kPixelFormatDepthFloat || format == kPixelFormatDepthUShort;
}

bool IsColourImageFormat(uint32_t format)
{
    return format == kPixelFormatRGB565 || format == kPixelFormatRGB8888 || format == kPixelFormatNV12 ||
           format == kPixelFormatNV21;
}

AttributeImage* PickDepthImage(AttributeList& list, KitTimestamp t, int64_t after)
{
    AttributeImage* newest = nullptr;
    AttributeImage* chosen = nullptr;
    int64_t limit = t.toNanoseconds();
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        auto* image = TypeCast<AttributeImage>(list.at(i));
        if (image == nullptr || image->getImage() == nullptr || !IsDepthImageFormat(image->getImage()->format()))
            continue;
        const int64_t d = image->dataTime().toNanoseconds();
        // Strictly later, so an image at exactly the given time is passed over.
        if (d <= after)
            continue;
        if (newest == nullptr || (newest->dataTime().toNanoseconds() < d && newest != image))
            newest = image;
        if (d >= limit)
        {
            // The limit rises with each choice. For t = 100 and times 90, 120, 110, 120, the first
            // 120 is chosen, 110 falls below the new limit, and the second 120 replaces the first.
            chosen = image;
            limit = d;
        }
    }
    return chosen != nullptr ? chosen : newest;
}

AttributeImage* PickColourImage(AttributeList& list, KitTimestamp t)
{
    AttributeImage* chosen = nullptr;
    for (uint64_t i = 0; i < list.size(); ++i)
    {
        auto* image = TypeCast<AttributeImage>(list.at(i));
        // The time must match exactly; there is no fallback to a near one.
        if (image != nullptr && image->getImage() != nullptr && image->dataTime() == t &&
            IsColourImageFormat(image->getImage()->format()))
            chosen = image;
    }
    return chosen;
}

bool Listed(const KitVector<KitByteArray>& list, const KitByteArray& key)
{
    for (const KitByteArray& entry : list)
        if (entry == key)
            return true;
    return false;
}

bool Listed(const KitVector<KitString>& list, const KitString& name)
{
    for (const KitString& entry : list)
        if (entry.equals(name))
            return true;
    return false;
}
}
