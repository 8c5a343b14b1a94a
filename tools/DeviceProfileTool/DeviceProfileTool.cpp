#include "tools/DeviceProfileTool/DeviceProfileTool.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include <tinyxml.h>

#include "Platform/Xml/GuardedXml.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/BinaryXml.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace orvex::tools
{
namespace
{
std::vector<std::string> Tokens(const char* text)
{
    std::vector<std::string> out;
    std::istringstream in(text != nullptr ? text : "");
    std::string token;
    while (in >> token)
        out.push_back(token);
    return out;
}

void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool ParseInteger(const std::string& text, uint32_t& out)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<uint32_t>(static_cast<int32_t>(value));
    return true;
}

bool ParseFloat(const std::string& text, uint32_t& out)
{
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return false;
    std::memcpy(&out, &value, sizeof out);
    return true;
}

class Encoder
{
public:
    Encoder(const VRIX::DocumentSchema& schema, std::vector<uint8_t>& out, std::string& error)
        : m_Schema(schema), m_Out(out), m_Error(error)
    {
    }

    bool element(const TiXmlElement& element)
    {
        const uint32_t code = VRIX::FindDocumentElement(m_Schema, element.Value());
        if (code == VRIX::kUnknownName)
            return fail(std::string("no element ") + element.Value());
        m_Out.push_back(static_cast<uint8_t>(code));
        std::vector<const TiXmlAttribute*> attributes;
        for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
            attributes.push_back(a);
        if (attributes.size() > 255)
            return fail("more than 255 attributes");
        m_Out.push_back(static_cast<uint8_t>(attributes.size()));
        for (const TiXmlAttribute* attribute : attributes)
            if (!this->attribute(*attribute))
                return false;
        m_Out.push_back(VRIX::kBinaryXmlChildrenMark);
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* c = element.FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
            children.push_back(c);
        if (children.size() > 255)
            return fail("more than 255 children");
        m_Out.push_back(static_cast<uint8_t>(children.size()));
        for (const TiXmlElement* child : children)
            if (!this->element(*child))
                return false;
        m_Out.push_back(VRIX::kBinaryXmlEndMark);
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        m_Error = why;
        return false;
    }

    bool attribute(const TiXmlAttribute& attribute)
    {
        const uint32_t code = VRIX::FindDocumentAttribute(m_Schema, attribute.Name());
        if (code == VRIX::kUnknownName)
            return fail(std::string("no attribute ") + attribute.Name());
        const VRIX::DocumentValueType type = m_Schema.attributes[code].type;
        m_Out.push_back(static_cast<uint8_t>(code));
        m_Out.push_back(static_cast<uint8_t>(type));
        const char* value = attribute.Value();
        const std::vector<std::string> tokens = Tokens(value);
        uint32_t word = 0;
        switch (type)
        {
            case VRIX::kValueBoolean:
                m_Out.push_back(std::strncmp(value, "true", 4) == 0 || value[0] == '1' ? 1 : 0);
                return true;
            case VRIX::kValueInteger:
            case VRIX::kValueFloat:
                if (tokens.size() != 1 ||
                    !(type == VRIX::kValueInteger ? ParseInteger(tokens[0], word) : ParseFloat(tokens[0], word)))
                    return fail(std::string("a bad number in ") + attribute.Name());
                PutWord(m_Out, word);
                return true;
            case VRIX::kValueSize:
            case VRIX::kValueFloatPair:
            case VRIX::kValueFloatList:
            {
                const size_t count = type == VRIX::kValueFloatList ? 4 : 2;
                // A shorter float list is padded: the readers take missing values as 0.
                if (tokens.size() > count || (type != VRIX::kValueFloatList && tokens.size() != count) ||
                    tokens.empty())
                    return fail(std::string("the wrong count of numbers in ") + attribute.Name());
                for (size_t i = 0; i < count; ++i)
                {
                    const std::string token = i < tokens.size() ? tokens[i] : "0";
                    if (!(type == VRIX::kValueSize ? ParseInteger(token, word) : ParseFloat(token, word)))
                        return fail(std::string("a bad number in ") + attribute.Name());
                    PutWord(m_Out, word);
                }
                return true;
            }
            case VRIX::kValueText:
            {
                const size_t length = std::strlen(value);
                for (size_t i = 0; i < length; ++i)
                {
                    const uint8_t scrambled = static_cast<uint8_t>(value[i]) ^ VRIX::BinaryXmlScrambleKey(i);
                    if (scrambled == 0)
                        return fail(std::string("a text byte that cannot be scrambled in ") + attribute.Name());
                    m_Out.push_back(scrambled);
                }
                m_Out.push_back(0);
                return true;
            }
            case VRIX::kValueKeywords:
            {
                if (tokens.size() > 255)
                    return fail("more than 255 keywords");
                m_Out.push_back(static_cast<uint8_t>(tokens.size()));
                for (const std::string& token : tokens)
                {
                    const uint32_t keyword = VRIX::FindDocumentKeyword(m_Schema, token.c_str());
                    if (keyword == VRIX::kUnknownName)
                        return fail("no keyword " + token);
                    m_Out.push_back(static_cast<uint8_t>(keyword));
                }
                return true;
            }
        }
        return fail("an unknown value type");
    }

    const VRIX::DocumentSchema& m_Schema;
    std::vector<uint8_t>& m_Out;
    std::string& m_Error;
};

std::string Number(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}
}

std::string ProfileXml(const ProfileDescription& description)
{
    std::ostringstream xml;
    xml << "<VRIXDeviceProfile version=\"" << Number(description.version) << "\">\n";
    xml << "    <DeviceParameters>\n";
    xml << "        <Device name=\"" << description.deviceName << "\" />\n";
    xml << "        <DeviceSupported supported=\"true\" />\n";
    xml << "        <ProfileRefresh rate=\"" << description.refreshDays << "\" />\n";
    xml << "        <Camera orientation=\"" << description.camera << "\">\n";
    for (const ProfileCalibration& calibration : description.calibrations)
    {
        xml << "            <Calibration size=\"" << calibration.width << " " << calibration.height
            << "\" principal_point=\"" << Number(calibration.principalPoint[0]) << " "
            << Number(calibration.principalPoint[1]) << "\" focal_length=\"" << Number(calibration.focalLength[0])
            << " " << Number(calibration.focalLength[1]) << "\"";
        if (!calibration.distortion.empty())
        {
            xml << " radial_distortion=\"";
            for (size_t i = 0; i < calibration.distortion.size(); ++i)
                xml << (i > 0 ? " " : "") << Number(calibration.distortion[i]);
            xml << "\"";
        }
        xml << " />\n";
    }
    xml << "        </Camera>\n";
    xml << "    </DeviceParameters>\n";
    for (const ProfileMode& mode : description.modes)
    {
        xml << "    <VRIXPerformanceSet mode=\"" << mode.mode << "\" camera=\"" << description.camera << "\">\n";
        xml << "        <CameraCaptureMode size=\"" << mode.width << " " << mode.height << "\" framerate=\""
            << Number(mode.frameRate) << "\" format=\"" << mode.format << "\" />\n";
        xml << "        <VideoPreviewMode rendermethod=\"" << mode.renderMethod << "\" size=\"" << mode.width << " "
            << mode.height << "\" />\n";
        xml << "        <Vision detection_size=\"" << mode.width << " " << mode.height << "\" tracking_size=\""
            << mode.width << " " << mode.height << "\" />\n";
        xml << "    </VRIXPerformanceSet>\n";
    }
    xml << "</VRIXDeviceProfile>\n";
    return xml.str();
}

bool EncodeBinaryXml(const std::string& xml, const VRIX::DocumentSchema& schema, std::vector<uint8_t>& out,
                     std::string& error)
{
    out.clear();
    std::unique_ptr<TiXmlDocument> document(orvex::xml::Parse(xml.data(), xml.size()));
    if (!document || document->RootElement() == nullptr)
    {
        error = "the text does not parse as XML";
        return false;
    }
    PutWord(out, VRIX::kBinaryXmlHead);
    Encoder encoder(schema, out, error);
    if (!encoder.element(*document->RootElement()))
    {
        out.clear();
        return false;
    }
    PutWord(out, VRIX::kBinaryXmlTail);
    return true;
}

std::vector<uint8_t> CombinedDocument(const char* firstKind, const std::vector<uint8_t>& first,
                                      const std::vector<uint8_t>& other)
{
    if (first.size() > 0xFFFF || firstKind == nullptr || std::strlen(firstKind) != 2)
        return {};
    std::vector<uint8_t> out = {static_cast<uint8_t>(firstKind[0]), static_cast<uint8_t>(firstKind[1]),
                                static_cast<uint8_t>(first.size() >> 8), static_cast<uint8_t>(first.size()), 0, 0,
                                0, 0};
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), other.begin(), other.end());
    return out;
}

std::string ReceivedDocument(const std::vector<uint8_t>& payload, const std::vector<uint8_t>& key,
                             const DataSetSigner& signer)
{
    const std::vector<uint8_t> signedBytes = SignedBytes(payload, signer);
    if (signedBytes.empty() || (key.size() != 8 && key.size() != 16))
        return {};
    uint64_t length = 0;
    uint8_t* encrypted = PLCipher(signedBytes.data(), signedBytes.size(), key.data(), key.size(), kPLCipherEncrypt,
                                  &length, key.size() == 8 ? kPLCipherDES : kPLCipherAES);
    if (encrypted == nullptr)
        return {};
    const VRIX::KitString text = VRIX::base64Encode(encrypted, length, true);
    PLFree(encrypted);
    return std::string(text.c_str(), text.length());
}
namespace
{
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t width)
{
    std::vector<uint8_t> field(width, 0);
    for (size_t i = 0; i < text.size() && i + 1 < width; ++i)
        field[i] = static_cast<uint8_t>(text[i] == ' ' ? '_' : text[i]);
    out.insert(out.end(), field.begin(), field.end());
}
}

std::vector<uint8_t> DeviceProfileDatabaseFile(const std::vector<DatabaseRecord>& records,
                                               const DataSetSigner& signer)
{
    std::vector<uint8_t> table, data;
    PutWord(table, static_cast<uint32_t>(records.size()));
    for (const DatabaseRecord& record : records)
    {
        if (record.manufacturer.size() > 31 || record.model.size() > 47 || record.osKey.size() > 31)
            return {};
        PutText(table, record.manufacturer, 32);
        PutText(table, record.model, 48);
        PutText(table, record.osKey, 32);
        PutWord(table, static_cast<uint32_t>(data.size()));
        PutWord(table, static_cast<uint32_t>(record.document.size()));
        data.insert(data.end(), record.document.begin(), record.document.end());
    }
    const std::vector<uint8_t> signature = signer.Sign(data.data(), data.size());
    if (signature.size() != 256)
        return {};
    table.insert(table.end(), data.begin(), data.end());
    table.insert(table.end(), signature.begin(), signature.end());
    return table;
}

std::vector<uint8_t> DeviceProfileDatabaseArchive(const std::vector<uint8_t>& file)
{
    return ArchiveBytes({ArchiveMember{"DP.bin", file}});
}

DatabaseRecord IosDeviceRecord(const std::string& model, const std::string& systemVersion)
{
    DatabaseRecord record;
    record.manufacturer = "Apple";
    record.model = model;
    record.osKey = "ios" + systemVersion.substr(0, systemVersion.find('.'));
    return record;
}

ProfileCalibration PinholeCalibration(int32_t width, int32_t height, double focalX, double focalY, double centreX,
                                      double centreY)
{
    ProfileCalibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.focalLength[0] = static_cast<float>(focalX);
    calibration.focalLength[1] = static_cast<float>(focalY);
    calibration.principalPoint[0] = static_cast<float>(centreX);
    calibration.principalPoint[1] = static_cast<float>(centreY);
    return calibration;
}

std::vector<uint8_t> SingleDeviceDatabaseArchive(const DatabaseRecord& device, const ProfileCalibration& calibration,
                                                 const DataSetSigner& signer)
{
    ProfileDescription description;
    description.deviceName = device.model;
    description.calibrations.push_back(calibration);
    ProfileMode mode;
    mode.width = calibration.width;
    mode.height = calibration.height;
    mode.format = "YUV420NV12";
    mode.renderMethod = "YUVNV12_TEXTURE";
    description.modes.push_back(mode);
    DatabaseRecord record = device;
    std::string error;
    if (!EncodeBinaryXml(ProfileXml(description), VRIX::kDeviceProfileSchema, record.document, error))
        return {};
    const std::vector<uint8_t> file = DeviceProfileDatabaseFile({record}, signer);
    return file.empty() ? std::vector<uint8_t>() : DeviceProfileDatabaseArchive(file);
}
}
