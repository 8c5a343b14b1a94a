#include "Tracking/Services/AnalyticsConfig.h"

#include <tinyxml.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitXml.h"

namespace VRIX
{
namespace
{
struct PolicyValue
{
    const char* name;
    const char* policy;
    int32_t AnalyticsConfig::*field;
};

constexpr PolicyValue kValues[] = {
    {"MAX_LOG_SIZE", "logging_policy", &AnalyticsConfig::maxLogSize},
    {"MEM_BLOCK_SIZE", "logging_policy", &AnalyticsConfig::memoryBlockSize},
    {"MIN_UPLOAD_SIZE", "upload_policy", &AnalyticsConfig::minUploadSize},
    {"MAX_UPLOAD_INTERVAL", "upload_policy", &AnalyticsConfig::maxUploadInterval},
    {"MAX_UPLOAD_QUOTA", "upload_policy", &AnalyticsConfig::maxUploadQuota},
    {"CELLULAR_UPLOAD_QUOTA", "upload_policy", &AnalyticsConfig::cellularUploadQuota},
    {"MEASURE_INTERVAL", "measurement_policy", &AnalyticsConfig::measureInterval},
};

bool WholeInteger(const char* text, int32_t& out)
{
    while (*text == ' ')
        ++text;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool WholeFloat(const char* text, float& out)
{
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    while (end != nullptr && *end == ' ')
        ++end;
    if (end == text || end == nullptr || *end != '\0' || !std::isfinite(value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

bool IsPolicy(const char* name)
{
    for (const PolicyValue& value : kValues)
        if (std::strcmp(value.policy, name) == 0)
            return true;
    return false;
}

bool ReadPolicy(const TiXmlElement& policy, AnalyticsConfig& config)
{
    if (policy.FirstChildElement() != nullptr)
        return false;
    for (const TiXmlAttribute* a = policy.FirstAttribute(); a != nullptr; a = a->Next())
    {
        const PolicyValue* known = nullptr;
        for (const PolicyValue& value : kValues)
            if (std::strcmp(value.name, a->Name()) == 0)
                known = &value;
        if (known == nullptr)
        {
            // The root's version is a known name too: ignored in a policy.
            if (std::strcmp(a->Name(), "version") == 0)
                continue;
            return false;
        }
        if (std::strcmp(known->policy, policy.Value()) != 0)
            continue;
        if (!WholeInteger(a->Value(), config.*known->field))
            return false;
    }
    return true;
}
}

bool readAnalyticsConfig(const char* text, uint64_t length, AnalyticsConfig& out)
{
    if (text == nullptr || length == 0)
        return false;
    TiXmlDocument* document = ParseXmlText(text, length);
    if (document == nullptr)
        return false;
    const TiXmlElement* root = document->FirstChildElement("Analytics");
    AnalyticsConfig made;
    bool ok = root != nullptr && WholeFloat(root->Attribute("version"), made.version);
    for (const TiXmlElement* child = ok ? root->FirstChildElement() : nullptr; child != nullptr && ok;
         child = child->NextSiblingElement())
        ok = IsPolicy(child->Value()) && ReadPolicy(*child, made);
    DeleteXmlDocument(&document);
    if (!ok)
        return false;
    made.present = 1;
    out = made;
    return true;
}
}
