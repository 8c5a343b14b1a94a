#pragma once
#include "Tracking/TextClassification/TextVerifiers.h"

// The text verifiers' built-in model tables, trained at build time by
// tools/TextModelTrainer (the generated source defines the arrays).
namespace VRIX::BuiltInTextModels
{
extern const float kGroupModelLong[1103];
extern const float kGroupModelShort[1011];
extern const float kGradientModel[19011];
extern const float kRegionModel[179];

// Views of the tables (each valid: the sizes are fixed above).
VerifierModel groupLong();
VerifierModel groupShort();
VerifierModel gradient();
VerifierModel region();
}
