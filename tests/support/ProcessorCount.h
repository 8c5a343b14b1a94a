#pragma once
// The platform's processor count ("arignp") as a test chooses it, for its
// lifetime: a table holding only that key takes the place of the extension
// table, and the previous table comes back at the end. Not for use while
// another thread reads extensions. Whatever reads the count later must be
// made under the scope too: the region extractor's flood engine reads it when
// a frame size makes it (`configure`, or a detector's first detection).
// Header only.
#include "Tracking/Platform/Core/PlatformCore.h"

namespace orvex::test
{
class ProcessorCountScope
{
public:
    explicit ProcessorCountScope(int count)
    {
        Count() = count;
        static const PLExtensionPair table[] = {
            {"arignp", reinterpret_cast<PLExtensionFunction>(+[]() -> int { return Count(); })}, {nullptr, nullptr}};
        m_Previous = PLSwapExtensionTable(table);
    }
    ~ProcessorCountScope() { PLSwapExtensionTable(m_Previous); }
    ProcessorCountScope(const ProcessorCountScope&) = delete;
    ProcessorCountScope& operator=(const ProcessorCountScope&) = delete;

private:
    static int& Count()
    {
        static int count = 1;
        return count;
    }
    const PLExtensionPair* m_Previous;
};
}
