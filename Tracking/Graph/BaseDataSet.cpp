/*
 * Defines the type identity of the data sets' root class.
 */
#include "Tracking/Graph/BaseDataSet.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(BaseDataSet, "BaseDataSet")
}
