/*
 * Compiles the image list's container code that the header declares extern.
 */
#include "Tracking/TextClassification/ImageVector.h"

namespace VRIX
{
template class BasicKitVector<ImageBuffer>;
}
