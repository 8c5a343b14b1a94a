/*
 * Supplies the VRIX_DEFINE_TYPE definitions for the two data set interfaces.
 */
#include "Tracking/Graph/TargetHandles.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(IDetectorNFT5_DataSet, "IDetectorNFT5_DataSet")
VRIX_DEFINE_TYPE(IDuridazAZO5_DataSet, "IDuridazAZO5_DataSet")
}
