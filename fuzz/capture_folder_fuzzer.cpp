#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform/Media/Capture.h"
#include "fuzz/FuzzFiles.h"

// The camera stand-in's frame folders from bytes: a small folder tree made
// per input, then the folder source made from it and asked for frames, as a
// capture session would. The input is split at "@@\n" into: a layout byte
// string, the MetaInfo.xml text (none when empty), and up to three frame
// files "a.pgm", "b.png", "c.pgm". Each layout byte adds one thing to the
// folder: a sub-folder, a FIFO, a link to /proc/self/mem or a link out of
// the folder, named "d<i>.pgm" and the like (so descriptions and listings
// can name them, as they can name ".", ".." and the frames). Every frame
// made must be bi-planar, even-sized and within the platform's limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/capture_folder_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    RemoveFuzzFolderAtExit(folder);
    ClearFuzzFolder(folder);
    std::string parts[5];
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (int i = 0; i < 5 && from <= text.size(); ++i)
    {
        const size_t at = i < 4 ? text.find("@@\n", from) : std::string::npos;
        parts[i] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        from = at == std::string::npos ? text.size() + 1 : at + 3;
    }
    const char* const kExtensions[] = {".pgm", ".png", ""};
    for (size_t i = 0; i < parts[0].size() && i < 8; ++i)
    {
        const uint8_t layout = static_cast<uint8_t>(parts[0][i]);
        const std::string name = folder + "/d" + std::to_string(i) + kExtensions[(layout >> 2) % 3];
        switch (layout & 3)
        {
            case 0: mkdir(name.c_str(), 0700); break;
            case 1: mkfifo(name.c_str(), 0600); break;
            case 2: (void)symlink("/proc/self/mem", name.c_str()); break;
            default: (void)symlink("../capture_outside.pgm", name.c_str()); break;
        }
    }
    if (!parts[1].empty() && !WriteFuzzFile(folder + "/MetaInfo.xml", parts[1]))
        return 0;
    const char* const kFrames[] = {"a.pgm", "b.png", "c.pgm"};
    for (int i = 0; i < 3; ++i)
        if (!parts[2 + i].empty() && !WriteFuzzFile(folder + "/" + kFrames[i], parts[2 + i]))
            return 0;

    const orvex::media::CaptureFrameSourceRef source = orvex::media::MakeFolderFrameSource(folder);
    if (!source)
        return 0;
    const double interval = source->FrameIntervalSeconds();
    if (!(interval >= 0))
        __builtin_trap();
    for (uint64_t index = 0; index < 4; ++index)
    {
        const orvex::media::PixelBufferRef frame = source->NextFrame(index, 640, 480);
        if (!frame)
            continue;
        const int width = frame->GetWidth(), height = frame->GetHeight();
        if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384 ||
            frame->GetPlaneCount() != 2 || frame->GetBytesPerRowOfPlane(0) < static_cast<size_t>(width))
            __builtin_trap();
        // Every byte of both planes is there to read.
        volatile uint8_t sink = 0;
        sink = sink ^ frame->GetBaseAddressOfPlane(0)[frame->GetBytesPerRowOfPlane(0) * (height - 1) + width - 1];
        sink = sink ^ frame->GetBaseAddressOfPlane(1)[frame->GetBytesPerRowOfPlane(1) * (height / 2 - 1) + width - 1];
    }
    return 0;
}
