#include "Tracking/TextDetection/Detector/TextRecoConfig.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>

namespace VRIX
{
namespace
{
// A "%d" reading (leading blanks and a sign, then digits; what follows the
// digits is ignored) that refuses values outside 32 bits instead of
// wrapping them.
bool ReadInt(const char* text, int32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}
}

bool ReadTextRecoConfig(const TiXmlElement* element, RecoRegion& requested, KitString& wordList)
{
    const TiXmlElement* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    if (config == nullptr)
        return false;
    const std::pair<const char*, int32_t*> fields[] = {{"ULx", &requested.x},
                                                       {"ULy", &requested.y},
                                                       {"width", &requested.width},
                                                       {"height", &requested.height},
                                                       {"upDirection", &requested.up}};
    for (const auto& [name, value] : fields)
    {
        const char* text = config->Attribute(name);
        if (text != nullptr && !ReadInt(text, *value))
            return false;
    }
    const char* list = config->Attribute("wordList");
    if (list == nullptr)
        return false;
    wordList = list;
    return true;
}
}
