#include "Platform/Services/FontDescriptors.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace orvex::text
{
namespace
{
struct FontIndex
{
    std::mutex mutex;
    std::vector<std::string> folders = {"/usr/share/fonts"};
    bool built = false;
    std::map<std::string, std::string> pathByName;
    size_t faceCount = 0;
};

FontIndex& Index()
{
    static FontIndex index;
    return index;
}

bool IsFontFile(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ttf" || extension == ".otf" || extension == ".ttc" || extension == ".otc";
}

// The full name from the name table (name ID 4), English or any language
// in a one-byte or UTF-16 encoding read as ASCII; else family and style.
std::string FullNameOf(FT_Face face)
{
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i)
    {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FULL_NAME)
            continue;
        std::string text;
        const bool utf16 = name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE;
        if (utf16)
        {
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2)
                if (name.string[k] == 0 && name.string[k + 1] < 0x80)
                    text.push_back(static_cast<char>(name.string[k + 1]));
        }
        else
            text.assign(reinterpret_cast<const char*>(name.string), name.string_len);
        if (!text.empty())
            return text;
    }
    std::string full = face->family_name != nullptr ? face->family_name : "";
    if (face->style_name != nullptr && std::string(face->style_name) != "Regular")
        full += std::string(" ") + face->style_name;
    return full;
}

void BuildIndex(FontIndex& index)
{
    index.built = true;
    index.pathByName.clear();
    index.faceCount = 0;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
        return;
    for (const std::string& folder : index.folders)
    {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                         error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        {
            if (!it->is_regular_file(error) || !IsFontFile(it->path()))
                continue;
            const std::string path = it->path().string();
            FT_Long faces = 1;
            for (FT_Long faceIndex = 0; faceIndex < faces; ++faceIndex)
            {
                FT_Face face;
                if (FT_New_Face(library, path.c_str(), faceIndex, &face) != 0)
                    break;
                faces = face->num_faces;
                ++index.faceCount;
                // The first file to name a font keeps it.
                if (const char* postScript = FT_Get_Postscript_Name(face))
                    index.pathByName.emplace(postScript, path);
                const std::string full = FullNameOf(face);
                if (!full.empty())
                    index.pathByName.emplace(full, path);
                FT_Done_Face(face);
            }
        }
    }
    FT_Done_FreeType(library);
}
}

std::shared_ptr<FontDescriptor> CreateFontDescriptorWithNameAndSize(const std::string& name, double size)
{
    if (name.empty())
        return nullptr;
    auto descriptor = std::make_shared<FontDescriptor>();
    descriptor->name = name;
    descriptor->size = size;
    FontIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    if (!index.built)
        BuildIndex(index);
    const auto found = index.pathByName.find(name);
    if (found != index.pathByName.end())
        descriptor->url = found->second;
    return descriptor;
}

void SetFontFolders(const std::vector<std::string>& folders)
{
    FontIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    index.folders = folders;
    index.built = false;
}

size_t IndexedFontFaceCount()
{
    FontIndex& index = Index();
    std::lock_guard<std::mutex> lock(index.mutex);
    if (!index.built)
        BuildIndex(index);
    return index.faceCount;
}
}
