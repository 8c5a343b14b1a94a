#pragma once
#include <string>

namespace orvex::text
{
struct FontDescriptor;
}

// The platform hook of the text renderer: the file of an installed font by
// name, through the system's font descriptors. Empty when the system knows no
// such font or cannot give its location. Main thread, no state.
std::string GetSystemFontPath(const std::string& fontName);
// The path in the descriptor's URL attribute; empty when it has none.
std::string GetFontDescriptorPath(const orvex::text::FontDescriptor& descriptor);
