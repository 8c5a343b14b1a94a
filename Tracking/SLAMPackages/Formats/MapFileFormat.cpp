/*
 * Chooses the format object for a type number: the text format is built directly, the package
 * types through function pointers held in a table indexed by type minus one.
 */
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"

#include <atomic>

#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"

namespace VRIX
{
namespace
{
// The package types' makers (types 1 and 2), set while the kit starts.
std::atomic<MapFileFormat::Maker> g_Makers[2] = {nullptr, nullptr};
}

void MapFileFormat::registerMaker(int32_t type, Maker maker)
{
    if (type == 1 || type == 2)
        g_Makers[type - 1].store(maker, std::memory_order_release);
}

MapFileFormat* MapFileFormat::create(int32_t type, KitRefCounted* owner)
{
    if (type == 0)
        return new SLAMMapTextFormat(owner);
    if (type == 1 || type == 2)
    {
        // Pairs with the release store in registerMaker, so whatever was written before
        // registration is visible here.
        const Maker maker = g_Makers[type - 1].load(std::memory_order_acquire);
        return maker != nullptr ? maker(owner) : nullptr;
    }
    return nullptr;
}
}
