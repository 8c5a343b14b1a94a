// Downloaded data areas through the file streams, and whole plain containers
// through the decompressor, both fed in pieces as a download's bytes arrive.
// Byte 0 chooses the kind and byte 1 the piece size; the rest is the data.
// Whatever the bytes, nothing is written outside the stream's extraction
// folder and nothing faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/Utilities/Word.h"
#include "fuzz/FuzzEngine.h"

namespace
{
void CheckEntries(FileStream& stream)
{
    for (const FileStreamEntry& entry : stream.GetEntries())
    {
        if (entry.name.empty() || entry.name[0] == '/' || entry.end < entry.start)
            __builtin_trap();
        if (!entry.path.empty() && !BeginsWith(entry.path, (stream.GetFolder() + "/").c_str()))
            __builtin_trap();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t piece = 1 + size_t(data[1]) * 37;
    const uint8_t* bytes = data + 2;
    const size_t length = size - 2;

    if (mode & 4)
    {
        WebStreamDecompressor* stream = new WebStreamDecompressor(nullptr, 0, 0, mode & 8 ? 0x12345678u : 0);
        stream->Retain();
        // In pieces, as the download's bytes arrive.
        for (size_t offset = 0; offset < length; offset += piece)
            stream->FeedData(bytes + offset, std::min(piece, length - offset), offset + piece >= length);
        if (length == 0)
            stream->FeedData(bytes, 0, true);
        stream->WaitForCompletion();
        if (FileStream* files = stream->GetStream())
            CheckEntries(*files);
        stream->Release();
        return 0;
    }
    FileStream* stream;
    if (mode & 1)
        stream = new CompressedFileStreamMemory();
    else
    {
        UncompressedFileStream* plain = new UncompressedFileStream();
        plain->SetExpectedSize(length - (mode & 2 ? length / 4 : 0));
        stream = plain;
    }
    stream->SetExpectedCRC(mode & 8 ? 0x9E3779B9u : 0);
    stream->ReadDirectory(bytes, length);
    for (size_t offset = 0; offset < length && stream->GetError().empty(); offset += piece)
        stream->ProcessData(bytes + offset, piece < length - offset ? piece : length - offset);
    if (stream->GetError().empty())
        stream->Finish();
    CheckEntries(*stream);
    delete stream;
    return 0;
}
