#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The font-descriptor stand-in: an index of the font files under the font
// folders (default /usr/share/fonts), by PostScript name and by full name,
// read through FreeType when first needed. Any thread.
namespace orvex::text
{
struct FontDescriptor
{
    std::string name;
    double size = 0;
    // The file that holds the font; absent when the system knows no font of
    // that name.
    std::optional<std::string> url;
};

// A descriptor for the name (its size has no say in which file); null for an
// empty name.
std::shared_ptr<FontDescriptor> CreateFontDescriptorWithNameAndSize(const std::string& name, double size);

// The folders searched (recursively); setting them drops the index.
void SetFontFolders(const std::vector<std::string>& folders);
// Number of faces indexed.
size_t IndexedFontFaceCount();
}
