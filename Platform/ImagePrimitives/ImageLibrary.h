#pragma once
#include <cstdint>

// The image-processing library's start-up: the kit hands it the processing
// mode of the device profile's first preference before any primitive runs.
namespace orvex::ipp
{
// Accepts 0x80000000 combined with exactly one of 1, 2, 4, 8, 32 or 64 and
// keeps it (0); any other mode answers kBadArgument and keeps the previous
// one.
int ImageLibraryInit(uint32_t mode);
// The mode last accepted; 0 before any.
uint32_t ImageLibraryMode();
}
