#pragma once
// A recognition node's answers given as its client reports them (straight
// to the node's listener, as a completion would): matches with target data
// or a client code alone; a camera image for its query thread; and a
// transport that refuses every request, so that no test's query leaves the
// machine. Header only.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/VisualSearchNode.h"

namespace orvex::test
{
class RefusingTransport : public VRIX::HttpConnectionProvider
{
public:
    ARHttpRequest_t* create(const char*, uint32_t, uint32_t, uint32_t, PLHttpCallback, void*) override
    {
        return nullptr;
    }
};

// A target the service found: its application text "meta", with an 8 x 8
// grey tracking image unless told otherwise (the node keeps the rating only
// of a result whose image decodes); named by its id unless given a name.
struct CloudTarget
{
    const char* id;
    uint32_t timestamp = 1;
    const char* name = nullptr;
    double width = 2.5;
    uint8_t rating = 4;
    bool image = true;
};

// A grey image of the sides as the platform's JPEG encoder writes it at
// the quality (a pattern of grey values); empty when it refuses.
inline std::string GreyJpeg(int32_t width, int32_t height, int32_t quality = 90)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    ARImageBuffer_ image{width, height, VRIX::kPixelFormatGrayscale, 0, pixels.data(), pixels.size(),
                         static_cast<uint32_t>(width)};
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    std::string out;
    if (PLEncodeImageJpeg(&image, nullptr, &bytes, &length, quality) == 0)
        out.assign(reinterpret_cast<const char*>(bytes), length);
    delete[] bytes;
    return out;
}

inline const std::string& SmallTrackingJpeg()
{
    static const std::string made = GreyJpeg(8, 8);
    return made;
}

inline VRIX::CloudRecoQuery* QueryAnswered(const std::vector<CloudTarget>& targets)
{
    auto* query = new VRIX::CloudRecoQuery();
    for (const CloudTarget& target : targets)
    {
        auto* match = new VRIX::CloudRecoMatch();
        match->targetId = VRIX::KitString(target.id);
        match->confidence = 90;
        match->timestamp = target.timestamp;
        match->targetData = new VRIX::CloudRecoTargetData();
        match->targetData->name = VRIX::KitString(target.name != nullptr ? target.name : target.id);
        match->targetData->width = target.width;
        match->targetData->trackingRating = target.rating;
        match->targetData->applicationMetadata = VRIX::KitString("meta");
        if (target.image)
        {
            const std::string& jpeg = SmallTrackingJpeg();
            VRIX::SmartPtr<VRIX::KitMemoryBuffer> bytes(new VRIX::KitMemoryBuffer(jpeg.size(), 16));
            std::memcpy(bytes->data(), jpeg.data(), jpeg.size());
            match->targetData->trackingImage = bytes;
        }
        query->addMatch(match);
    }
    return query;
}

// The service's answer with these targets (code 0).
inline void Answer(VRIX::VisualSearch& node, const std::vector<CloudTarget>& targets)
{
    node.responseListener()->onCloudRecoResponse(0, QueryAnswered(targets));
}

// A refusal or failure of the client's code (8 authorization, 13 service
// error, ...).
inline void AnswerCode(VRIX::VisualSearch& node, int32_t code)
{
    node.responseListener()->onCloudRecoResponse(code, new VRIX::CloudRecoQuery());
}

// A grey camera image of the "Camera" source.
inline VRIX::SmartPtr<VRIX::AttributeImage> QueryCameraImage()
{
    VRIX::SmartPtr<VRIX::SharedImage> image(
        VRIX::SharedImage::create(VRIX::KitSize{32, 24}, VRIX::kPixelFormatGrayscale, 16));
    std::memset(image->pixels(), 90, static_cast<size_t>(image->stride()) * 24);
    VRIX::SmartPtr<VRIX::AttributeImage> attribute(new VRIX::AttributeImage(nullptr, 0));
    attribute->setName("camera-image");
    attribute->setSource("Camera");
    attribute->setImage(image.get());
    return attribute;
}
}
