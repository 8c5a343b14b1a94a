#include "Classes/Orvex/FontLookup.h"

#include "Platform/Services/FontDescriptors.h"

std::string GetSystemFontPath(const std::string& fontName)
{
    // The size only selects a point size; the file is the same at any size.
    std::shared_ptr<orvex::text::FontDescriptor> descriptor =
        orvex::text::CreateFontDescriptorWithNameAndSize(fontName, 12.0);
    if (descriptor == nullptr)
        return std::string();
    return GetFontDescriptorPath(*descriptor);
}

std::string GetFontDescriptorPath(const orvex::text::FontDescriptor& descriptor)
{
    return descriptor.url ? *descriptor.url : std::string();
}
