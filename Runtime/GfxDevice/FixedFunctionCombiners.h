#pragma once
// The texture-combiner stages of the fixed-function emulations as shading
// text: the OpenGL ES (GLSL) and Metal generators write the same expressions
// over the same decoded words, each in its own language's names.
#include <cstdint>
#include <string>

struct CombinerLanguage
{
    // The whole colour's, its rgb's and its alpha's types.
    const char* partTypes[3];
    // A stage's texture-environment colour (the stage's number follows) and
    // the interpolated vertex colour.
    const char* envColorPrefix;
    const char* vertexColor;
};

// Whether a decoded combiner operation is one the emulations write.
bool IsKnownCombinerOperation(int operation);

// A stage's lines "color = ...;" from its colour and alpha words: one line
// when the two are the same, else one for ".rgb" and one for ".a". The stage's
// texture sample is "texture", the previous stage's result "prev". An unknown
// operation is logged and its value is one.
void AppendCombinerStage(std::string& text, const CombinerLanguage& language, int stage, uint32_t colorWord,
                         uint32_t alphaWord);
