#pragma once

// A pass's render state as the language declares it.
namespace Prismel
{
struct ParserShaderState;

// The language's defaults: depth test less-or-equal with writes, back faces
// culled, blending one/zero, all colour channels, colours (0, 0, 0, 1), fog
// from the scene's built-in fog values and mode, stencil masks 255 with every
// face set at always/keep, no GPU program id.
void SetDefaultPassState(ParserShaderState& state);
}
