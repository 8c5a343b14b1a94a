#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform/Media/MediaAsset.h"
#include "fuzz/FuzzFiles.h"

// Movie files come from outside: the asset's loading and the reader's first
// frames either work or fail with an error, and every frame they give has
// the size its pixel buffer claims. The library reads files, so each input
// is written to one scratch file of the process first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orvex::media;
    static const std::string path = "/tmp/orvex_movie_fuzz_" + std::to_string(getpid()) + ".bin";
    RemoveFuzzPathAtExit(path);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;

    URLAssetRef asset = URLAsset::Create(FileURLWithPath(path));
    asset->LoadValues();
    const auto video = asset->GetTracksWithMediaType(kMediaTypeVideo);
    MediaErrorRef error;
    AssetReaderRef reader = AssetReader::Create(asset, &error);
    if (!reader)
    {
        if (!error)
            __builtin_trap();
        return 0;
    }
    if (video.empty())
        return 0;
    auto output = AssetReaderTrackOutput::Create(video[0], kPixelFormat32BGRA);
    if (!reader->CanAddOutput(output))
        return 0;
    reader->AddOutput(output);
    if (!reader->StartReading())
    {
        if (!reader->GetError())
            __builtin_trap();
        return 0;
    }
    for (int i = 0; i < 3; ++i)
    {
        SampleBufferRef sample = output->CopyNextSampleBuffer();
        if (!sample)
            break;
        const PixelBufferRef& buffer = sample->imageBuffer;
        if (!buffer || buffer->GetBytesPerRow() < static_cast<size_t>(buffer->GetWidth()) * 4)
            __builtin_trap();
    }
    return 0;
}
