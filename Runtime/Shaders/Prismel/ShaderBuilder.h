#pragma once
#include <cstddef>
#include <cstdint>

class ShaderDiagnostics;

// From shader text to what the engine builds runtime shaders from.
namespace Prismel
{
struct ParserShader;

// Scans and parses a shader text (a leading UTF-8 byte order mark is
// skipped) into a new parse tree for the renderer kind; null after a syntax
// error or when the parser's stacks overflow. Every message goes into
// diagnostics, in order; a tree is returned even when they hold errors
// (which make it unusable for a build). The parser context's current-shader
// name is the name the text declared (empty when it declared none).
ParserShader* ParseShaderText(const char* text, size_t length, int32_t renderer, ShaderDiagnostics* diagnostics);

// True when a sub-program's platform text names none of the renderer's names
// (the parser leaves such sub-programs out); false for a null text.
bool IsProgramForOtherRenderer(int32_t renderer, const char* platformText);
}
