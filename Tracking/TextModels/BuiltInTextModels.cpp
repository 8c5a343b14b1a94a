/*
 * Hands out each built-in float table as a VerifierModel over that same array, with the element
 * count taken from the array's type.
 */
#include "Tracking/TextModels/BuiltInTextModels.h"

#include <iterator>

namespace VRIX::BuiltInTextModels
{
namespace
{
// N is deduced from the argument, so kRegionModel gives 179 without the size being written again.
template<uint64_t N>
VerifierModel View(const float (&table)[N])
{
    VerifierModel model;
    VerifierModel::view(table, N, model);
    return model;
}
}

VerifierModel groupLong()
{
    return View(kGroupModelLong);
}

VerifierModel groupShort()
{
    return View(kGroupModelShort);
}

VerifierModel gradient()
{
    return View(kGradientModel);
}

VerifierModel region()
{
    return View(kRegionModel);
}
}
