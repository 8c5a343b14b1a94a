#include "tests/support/DatasetWriter.h"

#include <cmath>

#include <cstring>

#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
namespace
{
std::string Text(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}
}

void DatasetWriter::add(const DatasetTarget& target)
{
    m_Targets.push_back(target);
    if (target.element != "ImageTarget" && target.element != "CylinderTarget")
        return;
    Drawn drawn;
    drawn.name = target.name;
    drawn.texture = DrawTexture(target.width, target.height, target.seed);
    drawn.features = PlanarTargetFeatures(m_Extractor, drawn.texture, target.width, target.height);
    m_Drawn.push_back(std::move(drawn));
}

const std::vector<uint8_t>& DatasetWriter::texture(const std::string& name) const
{
    static const std::vector<uint8_t> none;
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            return d.texture;
    return none;
}

const std::vector<VRIX::DetectorFeature>& DatasetWriter::features(const std::string& name) const
{
    static const std::vector<VRIX::DetectorFeature> none;
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            return d.features;
    return none;
}

std::string DatasetWriter::description(const DatasetOptions& options) const
{
    std::string xml = "<?xml version=\"1.0\"?>\n<VRIXConfig>\n  <Tracking";
    if (options.fileAttribute != nullptr)
        xml += std::string(" file=\"") + options.fileAttribute + "\"";
    xml += ">\n";
    for (const DatasetTarget& t : m_Targets)
    {
        xml += "    <" + t.element + " name=\"" + t.name + "\"";
        if ((t.element == "ImageTarget" || t.element == "ObjectTarget") && t.size != "-")
            xml += " size=\"" + t.size + "\"";
        if (t.element == "CylinderTarget")
            xml += " sideLength=\"" + t.userSideLength + "\"";
        if (!t.enabled.empty())
            xml += " enabled=\"" + t.enabled + "\"";
        xml += ">\n";
        for (const auto& button : t.buttons)
        {
            xml += "      <VirtualButton name=\"" + button.first + "\" rectangle=\"" + button.second + "\"";
            if (t.buttonEnabled != "-")
                xml += " enabled=\"" + t.buttonEnabled + "\"";
            if (t.buttonSensitivity != "-")
                xml += " sensitivity=\"" + t.buttonSensitivity + "\"";
            xml += "/>\n";
        }
        for (size_t i = 0; i < t.parts.size(); ++i)
        {
            const std::string translation =
                i < t.partTranslations.size() ? t.partTranslations[i] : Text(static_cast<float>(i)) + " 0 0";
            const std::string rotation = i < t.partRotations.size() ? t.partRotations[i] : "AD: 1 0 0 0";
            xml += "      <Part name=\"" + t.parts[i] + "\"";
            if (translation != "-")
                xml += " translation=\"" + translation + "\"";
            if (rotation != "-")
                xml += " rotation=\"" + rotation + "\"";
            xml += "/>\n";
        }
        xml += "    </" + t.element + ">\n";
    }
    return xml + "  </Tracking>\n</VRIXConfig>\n";
}

std::string DatasetWriter::info(const DatasetOptions& options) const
{
    std::string xml = "<?xml version=\"1.0\"?>\n<VRIXInfo>\n  <TargetSet version=\"" + options.infoVersion +
                      "\" toolVersion=\"test\">\n";
    bool first = true;
    for (const DatasetTarget& t : m_Targets)
    {
        const std::string element =
            !t.infoElement.empty() ? t.infoElement
            : t.element == "ImageTarget" || t.element == "CylinderTarget" ? t.element
                                                                          : std::string();
        if (element.empty())
            continue;
        if (first && options.infoMissingTarget)
        {
            first = false;
            continue;
        }
        first = false;
        const std::string version = !t.version.empty() ? t.version : element == "ImageTarget" ? "5.0" : "4.0";
        xml += "    <" + element + " name=\"" + t.name + "\" targetId=\"id-" + t.name + "\" version=\"" + version +
               "\"";
        if (element == "CylinderTarget")
            xml += " sideLength=\"" + Text(t.sideLength) + "\" topDiameter=\"" + Text(t.topDiameter) +
                   "\" bottomDiameter=\"" + Text(t.bottomDiameter) + "\"";
        xml += ">\n";
        if (!t.unpaddedSize.empty())
            xml += "      <UnpaddedImage size=\"" + t.unpaddedSize + "\"/>\n";
        if (element == "CylinderTarget")
            xml += !t.keyframes.empty()
                       ? t.keyframes
                       : "      <Keyframe name=\"" + t.name + "-k0\" translation=\"0 0 1\" rotation=\"AR: 0 1 0 0\"/>\n";
        xml += "    </" + element + ">\n";
    }
    return xml + "  </TargetSet>\n</VRIXInfo>\n";
}

std::vector<uint8_t> DatasetWriter::dataFile(const DatasetOptions& options) const
{
    std::vector<uint8_t> signedBytes = Signed(archive(options));
    if (options.signatureBroken && !signedBytes.empty())
        signedBytes.back() ^= 0x5A;
    return signedBytes;
}

std::vector<uint8_t> DatasetWriter::archive(const DatasetOptions& options) const
{
    FeatureFile file;
    for (const DatasetTarget& t : m_Targets)
    {
        if (t.element != "ImageTarget")
            continue;
        const std::vector<VRIX::DetectorFeature>& list = features(t.name);
        file.targets.push_back(FeatureFileTarget{t.name, static_cast<uint32_t>(list.size())});
        for (const VRIX::DetectorFeature& f : list)
        {
            PlanarFeatureRecord record;
            record.x = f.x;
            record.y = f.y;
            record.z = f.z;
            record.orientation = f.orientation;
            record.view = f.viewIndex;
            std::memcpy(record.descriptor.v, f.descriptor, 36);
            file.features.push_back(record);
        }
    }
    // A cylinder's drawn features wrapped once round a side of unit
    // circumference (x round, y along the axis), with outward normals.
    for (const DatasetTarget& t : m_Targets)
    {
        if (t.element != "CylinderTarget")
            continue;
        file.withObjects = true;
        ObjectTargetRecord record;
        record.name = t.name;
        record.pOffset = -1.0f;
        record.pRange = 2.0f;
        record.nOffset = -1.0f;
        record.nRange = 2.0f;
        const auto quantised = [](float v) {
            const float q = std::round((v + 1.0f) / 2.0f * 65535.0f);
            return static_cast<uint16_t>(q < 0.0f ? 0.0f : q > 65535.0f ? 65535.0f : q);
        };
        constexpr float kTwoPi = 6.28318530718f;
        for (const VRIX::DetectorFeature& f : features(t.name))
        {
            const float angle = f.x * kTwoPi, radius = 1.0f / kTwoPi;
            const float position[3] = {radius * std::sin(angle), f.y, radius * std::cos(angle)};
            const float normal[3] = {std::sin(angle), 0.0f, std::cos(angle)};
            ObjectFeatureRecord feature;
            for (int k = 0; k < 3; ++k)
            {
                feature.q[k] = quantised(position[k]);
                feature.q[3 + k] = quantised(normal[k]);
            }
            feature.orientation = f.orientation;
            feature.view = f.viewIndex;
            std::memcpy(feature.descriptor.v, f.descriptor, 36);
            record.features.push_back(feature);
        }
        file.objects.push_back(std::move(record));
    }
    std::vector<KitZipEntry> entries;
    if (options.withInfo)
        entries.push_back(KitZipEntry{"config.info", info(options), true});
    for (const DatasetTarget& t : m_Targets)
    {
        if (t.element != "ImageTarget" || !t.withTexture)
            continue;
        const std::vector<uint8_t> jpeg = EncodeJpeg(t.width, t.height, 1, texture(t.name));
        entries.push_back(KitZipEntry{t.name + ".tex.jpg", std::string(jpeg.begin(), jpeg.end()), true});
    }
    if (options.withFeatures)
    {
        Bytes bytes = WriteFeatureFile(file);
        if (options.featuresTruncated && bytes.size() > 40)
            bytes.resize(bytes.size() / 2);
        entries.push_back(KitZipEntry{"config.feat", std::string(bytes.begin(), bytes.end()), true});
    }
    const Bytes zip = MakeKitZip(entries);
    return std::vector<uint8_t>(zip.begin(), zip.end());
}

std::string DatasetWriter::write(const std::string& folder, const std::string& name,
                                 const DatasetOptions& options) const
{
    const std::string xml = folder + "/" + name + ".xml";
    const std::string text = description(options);
    WriteBytes(xml, std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(folder + "/" + name + ".dat", dataFile(options));
    return xml;
}
}
