/*
 * Turns decoded texture-combiner words into shading text that assigns to `color`, with type and
 * variable names taken from the caller's language table. AppendCombinerStage chooses between one
 * line and an rgb and alpha pair, AppendCombinerLine decodes a word and writes its operation, and
 * AppendOperand writes each operand with a swizzle as wide as the part assigned. All of them
 * append to the caller's string.
 */
#include "Runtime/GfxDevice/FixedFunctionCombiners.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// Parts: 0 the whole colour, 1 its rgb, 2 its alpha.
const char* const kPartSuffixes[3] = {"", ".rgb", ".a"};

void AppendOperand(std::string& text, const CombinerLanguage& language, int stage, int part, int source,
                   int modifier)
{
    text += "(";
    // Modifiers 2 and 3 take one minus the source, modifiers 1 and 3 spread its alpha. With vec4
    // as the whole-colour type, texture with modifier 3 for rgb becomes `(vec4(1.0) -
    // texture).aaa`.
    if (modifier == 2 || modifier == 3)
    {
        text += language.partTypes[0];
        text += "(1.0) - ";
    }
    // A decoded source is two bits.
    switch (source & 3)
    {
    case 0: text += "prev"; break;
    case 1: text += "texture"; break;
    case 2: text += language.envColorPrefix + std::to_string(stage); break;
    default: text += language.vertexColor; break;
    }
    text += ")";
    if (modifier > 3)
        return;
    static const char* const kAlpha[3] = {".aaaa", ".aaa", ".a"};
    static const char* const kColor[3] = {".rgba", ".rgb", ".a"};
    text += (modifier == 1 || modifier == 3) ? kAlpha[part] : kColor[part];
}

void AppendCombinerLine(std::string& text, const CombinerLanguage& language, int stage, int part, uint32_t word)
{
    int operation = 0, scale = 1;
    int sources[3] = {}, modifiers[3] = {};
    Prismel::DecodeCombiner(word, operation, sources, modifiers, scale);
    text += "        color";
    text += kPartSuffixes[part];
    text += " = ";
    const auto operand = [&](int i, int asPart) {
        AppendOperand(text, language, stage, asPart, sources[i], modifiers[i]);
    };
    const auto binary = [&](int a, const char* op, int b) {
        operand(a, part);
        text += op;
        operand(b, part);
    };
    switch (operation)
    {
    case 0: operand(0, part); break;
    case 1: binary(0, " * ", 1); break;
    case 2:
    case 4:
        text += "(";
        binary(0, operation == 2 ? " + " : " - ", 1);
        text += ")";
        break;
    case 5:
        text += "mix(";
        // The operands go in swapped because mix returns its first argument at weight 0: source 0
        // must win when the weight is 1.
        binary(1, ", ", 0);
        text += ", ";
        // The weight is written as alpha, a scalar, so it fits a line of any width.
        operand(2, 2);
        text += ")";
        break;
    case 8:
        text += "(";
        binary(0, " * ", 2);
        text += " + ";
        operand(1, part);
        text += ")";
        break;
    default:
        ORVEX_LOG_ERROR_FORMAT("Error: Unknown combiner operation %d\n", operation);
        text += language.partTypes[part];
        text += "(1.0)";
        break;
    }
    if (scale != 1)
        text += " * float(" + std::to_string(scale) + ".0)";
    text += ";\n";
}
} // namespace

bool IsKnownCombinerOperation(int operation)
{
    // Must list the same operations as the switch in AppendCombinerLine.
    return operation == 0 || operation == 1 || operation == 2 || operation == 4 || operation == 5 || operation == 8;
}

void AppendCombinerStage(std::string& text, const CombinerLanguage& language, int stage, uint32_t colorWord,
                         uint32_t alphaWord)
{
    if (colorWord == alphaWord)
        AppendCombinerLine(text, language, stage, 0, colorWord);
    else
    {
        AppendCombinerLine(text, language, stage, 1, colorWord);
        AppendCombinerLine(text, language, stage, 2, alphaWord);
    }
}
