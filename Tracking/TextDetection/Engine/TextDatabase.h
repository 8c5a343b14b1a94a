#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class KitMemoryBuffer;
class StoragePath;
class ZipStorage;

// The bounds-checked cursor through which every model file of the text
// engine is parsed. Non-owning: the block outlives the reader.
class MemoryIO
{
public:
    void init(const void* data, uint64_t size);
    // Copies elementSize x count bytes (the product checked in 64 bits
    // against the bytes left) and advances; false with "memory read
    // overflow" (or "MemoryIO instance is not initialized"), nothing copied.
    bool read(void* destination, uint64_t elementSize, uint64_t count);
    void reset();
    uint64_t remaining() const { return cursor != nullptr && end != nullptr ? static_cast<uint64_t>(end - cursor) : 0; }

    const uint8_t* cursor = nullptr;
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
};

// Sections of the index document "wordlist.xml".
enum TextDatabaseSection : int32_t
{
    kSectionCharDecoder = 0,
    kSectionWordDecoder = 1,
    kSectionTextDetector = 2,
};

// The largest model file the engine reads (the built databases' models are
// a few megabytes); a larger entry is refused as a failed model.
constexpr uint64_t kTextModelMaxBytes = 256ull << 20;

// A text-recognition database: a ZIP archive holding "wordlist.xml" and the
// model files it names. Opened and closed around one load; every read of a
// database without storage fails.
struct TextDatabase
{
    ZipStorage* storage = nullptr;
    KitVector<KitString> names;

    // Always leaves a usable database (without storage when the archive
    // cannot be mounted).
    static void open(TextDatabase& database, const StoragePath& path);
    static void close(TextDatabase& database);
    // True when the index's "WordList" version has a major number below 3.
    static bool checkVersion(TextDatabase& database);
    // The "name" attributes of the section's elements in document order; the
    // database's own list, overwritten by the next call.
    static const KitVector<KitString>& modelNames(TextDatabase& database, int32_t section);
    // The whole file, exactly its size; null when missing, short or above
    // kTextModelMaxBytes.
    static SmartPtr<KitMemoryBuffer> readFile(TextDatabase& database, const KitString& name);
};
}
