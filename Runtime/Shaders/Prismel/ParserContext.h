#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "Runtime/Shaders/Prismel/ParserTree.h"

class ShaderDiagnostics;
class StackAllocator;

// The scanner, the grammar and the parse driver share one process-wide
// context: one parse runs at a time, on the thread that loads shaders (the
// scanner's and the parser's own state lives in that parse alone).
namespace Prismel
{
// The value of the token PrismelLex answered last: an integer for the value
// words, a float for numbers, a text (from the parse's temporary strings) for
// identifiers, strings and bracketed names.
union TokenValue
{
    int32_t integer;
    float number;
    char* text;
};

struct ParserContext
{
    // The tree being built, made by the driver before parsing.
    ParserShader* currentShader = nullptr;
    // Where every message of the parse goes.
    ShaderDiagnostics* diagnostics = nullptr;
    // The renderer the shader is loaded for: decides which sub-programs stay.
    int32_t renderer = 0;
    // Token texts; every action that consumes one gives it back.
    StackAllocator* tempStrings = nullptr;
    // Texts handed out and not yet given back (a parse ends with none).
    int32_t liveTempStrings = 0;
    // The name declared after Shader; the driver reports it.
    std::string currentShaderName;
    // The Program blocks of the pass being parsed, by program kind.
    ParserSubProgramList* programSlots[kProgramSlotCount] = {};
    // Set while a SubProgram block for another renderer is parsed.
    bool skipSubProgram = false;
    TokenValue tokenValue{};
    // The scanner of the current text (BeginScanningText to EndScanningText).
    void* scanner = nullptr;

    // Destroys the program lists still in the slots.
    void ClearProgramSlots();
};
ParserContext& GetParserContext();

// The frames of nested blocks; owns them. The driver pushes the bottom frame
// (the default state) before parsing and removes it afterwards. Nesting
// lives only here and on the parser's own stacks, which the grammar bounds.
class ParserStateStack
{
public:
    ~ParserStateStack();
    void Push(ParserState* frame) { m_Frames.push_back(frame); }
    // Removes the top frame and hands it to the caller.
    ParserState* Pop();
    ParserState* Top() const { return m_Frames.empty() ? nullptr : m_Frames.back(); }
    size_t Size() const { return m_Frames.size(); }
    // Drops the storage of an empty stack.
    void Release();

private:
    std::deque<ParserState*> m_Frames;
};

// Made and destroyed by the shader language's start-up and clean-up (made on
// first use when asked before).
void CreateParserStateStack();
void DestroyParserStateStack();
ParserStateStack& GetParserStateStack();
// A copy of the top frame (name, state, tags, LOD), pushed; and the top frame
// popped and destroyed.
void PushParserState();
void PopParserState();

// ---- the scanner (a longest-match scanner over a private copy of the text)

// Starts scanning length bytes of text at line 1 in the initial state.
void BeginScanningText(const char* text, size_t length);
// The next token kind (0 or less: end of input); its value in the context's
// tokenValue. A failure of the scanner's own machinery is reported as
// "Parse error: %s" and answers end of input.
int PrismelLex();
// Deletes the buffer and resets every scanner state.
void EndScanningText();
// The scanner's line counter (1 before scanning starts).
int32_t GetScannerLine();

// Token texts of the current parse.
char* AllocateTempString(const char* text, size_t length);
void FreeTempString(char* text);

// ---- the grammar

// Parses the scanned text into the context's current shader: 0 on success,
// 1 after a syntax error, 2 when the parser's stacks overflow. Whatever is
// left on its stacks after a failure is freed.
int PrismelParse();
// The error "Parse error: %s" at the scanner's current line.
void PrismelParseError(const char* message);
}
