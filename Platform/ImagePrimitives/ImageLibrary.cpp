#include "Platform/ImagePrimitives/ImageLibrary.h"

#include <atomic>

#include "Platform/ImagePrimitives/ImageScale.h"

namespace orvex::ipp
{
namespace
{
std::atomic<uint32_t> g_Mode{0};
}

int ImageLibraryInit(uint32_t mode)
{
    if ((mode & 0x80000000u) == 0)
        return kBadArgument;
    switch (mode & 0x7FFFFFFFu)
    {
        case 1:
        case 2:
        case 4:
        case 8:
        case 32:
        case 64:
            g_Mode.store(mode);
            return kOk;
        default:
            return kBadArgument;
    }
}

uint32_t ImageLibraryMode()
{
    return g_Mode.load();
}
}
