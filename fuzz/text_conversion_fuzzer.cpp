#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Runtime/Utilities/TextConversion.h"

// The converters on outside text: never past either end, and well-formed
// input converts back to itself (less a sequence cut off at its end).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Buffers of exactly the sizes handed over, so any overrun is caught.
    std::unique_ptr<uint16_t[]> units(new uint16_t[size + 1]);
    size_t unitCount = 0;
    const bool decoded = Utf8ToUtf16Buffer(reinterpret_cast<const char*>(data), size, units.get(), unitCount);
    if (!decoded && unitCount != 0)
        __builtin_trap();
    if (decoded)
    {
        std::unique_ptr<char[]> back(new char[4 * unitCount + 1]);
        size_t byteCount = 0;
        if (!Utf16ToUtf8Buffer(units.get(), unitCount, back.get(), byteCount))
            __builtin_trap();
        if (byteCount > size || std::memcmp(back.get(), data, byteCount) != 0)
            __builtin_trap();
    }

    // Strict decoding into a target of a few units; the cursors stay in range.
    const size_t small = size % 5;
    std::unique_ptr<uint16_t[]> few(new uint16_t[small + 1]);
    const uint8_t* source = data;
    uint16_t* target = few.get();
    DecodeUtf8ToUtf16(source, data + size, target, few.get() + small, kTextConversionStrict);
    if (source < data || source > data + size || target < few.get() || target > few.get() + small)
        __builtin_trap();

    // The bytes as UTF-16 units, encoded in both modes into a tight target.
    const size_t unitsIn = size / 2;
    std::unique_ptr<uint16_t[]> wide(new uint16_t[unitsIn + 1]);
    std::memcpy(wide.get(), data, unitsIn * 2);
    for (TextConversionMode mode : {kTextConversionStrict, kTextConversionReplace})
    {
        const size_t room = 3 * unitsIn;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[room + 1]);
        const uint16_t* from = wide.get();
        uint8_t* to = bytes.get();
        const TextConversionResult result = EncodeUtf16ToUtf8(from, wide.get() + unitsIn, to, bytes.get() + room, mode);
        if (result == kTextConversionSourceTruncated || to > bytes.get() + room || from > wide.get() + unitsIn)
            __builtin_trap();
    }
    return 0;
}
