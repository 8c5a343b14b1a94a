/*
 * Holds the state that scanner, grammar and driver share during a parse: one global context, and a
 * stack of state frames made on first use. Nested blocks push a copy of the enclosing frame and
 * pop it when done, so their changes end with them.
 */
#include "Runtime/Shaders/Prismel/ParserContext.h"

#include <cstring>

#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"

namespace Prismel
{
namespace
{
ParserContext g_ParserContext;
ParserStateStack* g_ParserStateStack = nullptr;
}

void ParserContext::ClearProgramSlots()
{
    for (ParserSubProgramList*& slot : programSlots)
    {
        // Whoever takes a list out of a slot must null the slot first, or the list is destroyed
        // here as well.
        DestroySubProgramList(slot);
        slot = nullptr;
    }
}

ParserContext& GetParserContext()
{
    return g_ParserContext;
}

ParserStateStack::~ParserStateStack()
{
    for (ParserState* frame : m_Frames)
        delete frame;
}

ParserState* ParserStateStack::Pop()
{
    if (m_Frames.empty())
        return nullptr;
    ParserState* frame = m_Frames.back();
    m_Frames.pop_back();
    return frame;
}

void ParserStateStack::Release()
{
    // Swapping with a temporary frees the deque's memory; a stack that still has frames is left
    // alone.
    if (m_Frames.empty())
        std::deque<ParserState*>().swap(m_Frames);
}

void CreateParserStateStack()
{
    if (g_ParserStateStack == nullptr)
        g_ParserStateStack = new ParserStateStack;
}

void DestroyParserStateStack()
{
    delete g_ParserStateStack;
    g_ParserStateStack = nullptr;
}

ParserStateStack& GetParserStateStack()
{
    CreateParserStateStack();
    return *g_ParserStateStack;
}

void PushParserState()
{
    ParserStateStack& stack = GetParserStateStack();
    const ParserState* top = stack.Top();
    stack.Push(top != nullptr ? new ParserState(*top) : new ParserState);
}

void PopParserState()
{
    delete GetParserStateStack().Pop();
}

char* AllocateTempString(const char* text, size_t length)
{
    ParserContext& context = GetParserContext();
    char* copy = nullptr;
    if (context.tempStrings != nullptr)
        copy = static_cast<char*>(context.tempStrings->Allocate(length + 1, 1));
    // Falls back to the heap when there is no allocator or it has no room; FreeTempString tells
    // the two apart.
    if (copy == nullptr)
        copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    ++context.liveTempStrings;
    return copy;
}

void FreeTempString(char* text)
{
    if (text == nullptr)
        return;
    ParserContext& context = GetParserContext();
    --context.liveTempStrings;
    // A text the allocator does not take back came from the heap.
    if (context.tempStrings == nullptr || !context.tempStrings->TryDeallocate(text))
        delete[] text;
}

void PrismelParseError(const char* message)
{
    // A null message becomes empty text, since appending a null pointer to a std::string is
    // undefined.
    if (ShaderDiagnostics* diagnostics = GetParserContext().diagnostics)
        diagnostics->Add(std::string("Parse error: ") + (message != nullptr ? message : ""), GetScannerLine(), false,
                         false);
}
}
