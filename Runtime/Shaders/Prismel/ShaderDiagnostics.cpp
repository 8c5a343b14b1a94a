/*
 * Keeps a shader's messages in a std::set ordered by ShaderDiagnosticLess, so one comparison
 * decides both the sorting and which entries count as duplicates. HasErrors relies on that order
 * and looks at the first entry alone. ClearUnkept prunes the set in place, sparing the entries
 * flagged keep.
 */
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace
{
// Byte-wise over unsigned bytes, the shorter first when one is a prefix of the
// other (std::string::compare on char, which may be signed, would not do).
int CompareBytes(const std::string& a, const std::string& b)
{
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    const int c = common != 0 ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
}

bool ShaderDiagnosticLess::operator()(const ShaderDiagnostic& a, const ShaderDiagnostic& b) const
{
    if (a.warning != b.warning)
        return !a.warning;
    if (const int c = CompareBytes(a.file, b.file))
        return c < 0;
    if (a.line != b.line)
        return a.line < b.line;
    if (a.programIndex != b.programIndex)
        return a.programIndex < b.programIndex;
    return CompareBytes(a.message, b.message) < 0;
}

void ShaderDiagnostics::Add(const std::string& message, int32_t line, bool warning, bool keep)
{
    ShaderDiagnostic entry;
    entry.message = message;
    entry.line = line;
    entry.warning = warning;
    entry.keep = keep;
    // An equal entry already present wins, so adding the same text again with keep set does not
    // turn on its flag.
    m_Entries.insert(std::move(entry));
}

void ShaderDiagnostics::ClearUnkept()
{
    // erase returns the next iterator; the erased one must not be advanced.
    for (Set::iterator it = m_Entries.begin(); it != m_Entries.end();)
        it = it->keep ? std::next(it) : m_Entries.erase(it);
}

bool ShaderDiagnostics::HasErrors() const
{
    // Errors sort first.
    return !m_Entries.empty() && !m_Entries.begin()->warning;
}
