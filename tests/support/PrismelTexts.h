#pragma once
#include <string>
#include <vector>

// Shader texts in the engine's shader-description language, made at test
// time: each named fixture shows one part of the language; the generator and
// the nesting maker give large and deep texts. The tests of the parser and
// the runtime shaders, the benchmark and the fuzz seeds use them.
namespace orvex::test
{
struct PrismelText
{
    const char* name;
    std::string text;
};

// Every named fixture: "letter_case", "comments", "directives", "category",
// "fixed_function", "grab_pass", "use_pass", "fallback", "sub_programs",
// "keywords", "properties", "pass_kinds" (a Category over a fixed-function
// pass, a named GrabPass and two program passes with keyword variants, one
// without a fragment program), "stencil", and the broken ones "syntax_error",
// "unclosed_comment", "error_directive", "program_errors", "trailing_tokens".
const std::vector<PrismelText>& GetPrismelTexts();
// One of them by name; empty for an unknown name.
const std::string& GetPrismelText(const char* name);

// A shader whose only subshader sits inside depth nested Category blocks.
std::string MakeNestedCategories(int depth);

// A complete, valid shader of about lineCount lines (about 50 bytes each, a
// third of them program text inside SubProgram blocks): properties, several
// subshaders with tags and LODs, passes with render state, texture stages and
// Program blocks for several platforms.
std::string GeneratePrismelShader(int lineCount);
}
