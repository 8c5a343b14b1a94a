#pragma once
// The drawn textures the built-in vocabulary is trained on, drawn the same in
// the tests.
#include "tools/VocabularyBuilder/TrainingTextures.h"

namespace orvex::test
{
using orvex::training::DrawLowTextureCard;
using orvex::training::DrawTexture;
using orvex::training::RotateTexture;
using orvex::training::TextureRandom;
}
