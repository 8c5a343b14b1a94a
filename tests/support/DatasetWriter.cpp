#include "tests/support/DatasetWriter.h"

#include <cmath>

#include <cstring>
#include <regex>

#include "Tracking/Image/Fast9.h"

#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TargetFileBytes.h"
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

const char kCylinderKeyframes[] =
    "      <PoselessKeyframe name=\"Side\"/>\n"
    "      <Keyframe name=\"Lid.Top\" translation=\"0 0 5\" rotation=\"AR: 0 0 1 0\"/>\n"
    "      <Keyframe name=\"Base\" translation=\"0 0 -5\" rotation=\"AR: 1 0 0 3.14159265\"/>\n";

int32_t RoundUp8(int32_t value)
{
    return (value + 7) / 8 * 8;
}

// The strongest scored FAST-9 corner (after 3x3 suppression) of every cell
// of a grid of about `budget` cells, row by row.
std::vector<uint16_t> PickKeypoints(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                    int32_t budget)
{
    std::vector<uint16_t> picked;
    if (budget <= 0 || width < 8 || height < 8)
        return picked;
    VRIX::CornerList corners, kept;
    VRIX::ScoreList scores, keptScores;
    VRIX::fast9DetectScored(pixels.data(), width, height, 12, 3, corners, scores, width, 1.0f);
    VRIX::fast9NonMaxSuppression(corners, scores, kept, keptScores);
    const auto side = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(budget) * width / height)));
    const int32_t columns = std::max(1, side);
    const int32_t rows = std::max(1, (budget + columns - 1) / columns);
    std::vector<int64_t> best(static_cast<size_t>(columns * rows), -1);
    for (uint64_t i = 0; i < kept.size(); ++i)
    {
        const int32_t c = std::min(columns - 1, kept[i].x * columns / width);
        const int32_t r = std::min(rows - 1, kept[i].y * rows / height);
        int64_t& slot = best[static_cast<size_t>(r * columns + c)];
        if (slot < 0 || keptScores[i] > keptScores[static_cast<uint64_t>(slot)])
            slot = static_cast<int64_t>(i);
    }
    for (int64_t index : best)
        if (index >= 0 && static_cast<int32_t>(picked.size() / 2) < budget)
        {
            picked.push_back(static_cast<uint16_t>(kept[static_cast<uint64_t>(index)].x));
            picked.push_back(static_cast<uint16_t>(kept[static_cast<uint64_t>(index)].y));
        }
    return picked;
}

const int32_t kPartSide = 64;

uint32_t NameSeed(const std::string& name)
{
    uint32_t seed = 7;
    for (char c : name)
        seed = seed * 31 + static_cast<uint8_t>(c);
    return seed;
}
}

std::vector<std::string> DatasetWriter::keyframeNames(const DatasetTarget& target)
{
    const std::string text = !target.keyframes.empty() ? target.keyframes : std::string(kCylinderKeyframes);
    std::vector<std::string> names;
    const std::regex pattern("name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

// The side's features wrap round the axis (z) at the bottom radius; the
// caps' lie flat at their own frame's z = 0.
std::vector<float> DatasetWriter::partFeatureRecords(const DatasetTarget& target, const std::string& keyframe)
{
    std::vector<float> records;
    const bool side = keyframe == "Side";
    const float radius = target.bottomDiameter / 2.0f;
    const int n = 24;
    for (int i = 0; i < n; ++i)
    {
        const float u = static_cast<float>(4 + (i * 7) % 56), v = static_cast<float>(4 + (i * 13) % 56);
        const float angle = (u / kPartSide) * 6.2831853f - 3.1415926f;
        float P[3], normal[3];
        if (side)
        {
            P[0] = radius * std::sin(angle);
            P[1] = radius * std::cos(angle);
            P[2] = v / kPartSide * target.sideLength;
            normal[0] = std::sin(angle);
            normal[1] = std::cos(angle);
            normal[2] = 0.0f;
        }
        else
        {
            P[0] = (u - 31.5f) / kPartSide * target.topDiameter;
            P[1] = (31.5f - v) / kPartSide * target.topDiameter;
            P[2] = 0.0f;
            normal[0] = normal[1] = 0.0f;
            normal[2] = 1.0f;
        }
        const float a = 1.0f / kPartSide;
        const float values[14] = {u, v, P[0], P[1], P[2], a, 0, 0, 0, a, 0, normal[0], normal[1], normal[2]};
        records.insert(records.end(), values, values + 14);
    }
    return records;
}

std::vector<float> DatasetWriter::partEdgelRecords(const DatasetTarget& target, const std::string& keyframe)
{
    std::vector<float> records;
    const std::vector<float> features = partFeatureRecords(target, keyframe);
    for (size_t i = 0; i + 14 <= features.size(); i += 14)
    {
        const float* f = &features[i];
        const float values[17] = {f[0], f[1], f[2], f[3], f[4], f[2] + 0.01f, f[3], f[4], f[5],
                                  f[6], f[7], f[8],  f[9],  f[10], f[11], f[12], f[13]};
        records.insert(records.end(), values, values + 17);
    }
    return records;
}

std::vector<float> DatasetWriter::partEdgelFrame(const std::string& keyframe)
{
    const float s = keyframe == "Side" ? 0.0f : 1.0f;
    return {0, 0, 1, 0, 0.5f, 0.25f, 0.125f, -s, -s, 0, -s, s, 0, s, s, 0, s, -s, 0};
}

void DatasetWriter::add(const DatasetTarget& target)
{
    m_Targets.push_back(target);
    if (target.element != "ImageTarget" && target.element != "CylinderTarget")
        return;
    Drawn drawn;
    drawn.name = target.name;
    drawn.texture = target.weakTexture ? DrawWeakTexture(target.width, target.height, target.seed)
                                       : DrawTexture(target.width, target.height, target.seed);
    drawn.features = PlanarTargetFeatures(m_Extractor, drawn.texture, target.width, target.height);
    drawn.keypoints = PickKeypoints(drawn.texture, target.width, target.height, target.keypointBudget);
    drawn.paddedWidth = target.padTexture ? RoundUp8(target.width) : target.width;
    drawn.paddedHeight = target.padTexture ? RoundUp8(target.height) : target.height;
    drawn.padded.assign(static_cast<size_t>(drawn.paddedWidth) * drawn.paddedHeight, 0);
    for (int32_t y = 0; y < drawn.paddedHeight; ++y)
        for (int32_t x = 0; x < drawn.paddedWidth; ++x)
            drawn.padded[static_cast<size_t>(y) * drawn.paddedWidth + x] =
                drawn.texture[static_cast<size_t>(std::min(y, target.height - 1)) * target.width +
                              std::min(x, target.width - 1)];
    m_Drawn.push_back(std::move(drawn));
}

const std::vector<uint16_t>& DatasetWriter::keypoints(const std::string& name) const
{
    static const std::vector<uint16_t> none;
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            return d.keypoints;
    return none;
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
        const bool padded =
            t.element == "ImageTarget" && t.padTexture && (t.width % 8 != 0 || t.height % 8 != 0);
        if (!t.unpaddedSize.empty())
            xml += "      <UnpaddedImage size=\"" + t.unpaddedSize + "\"/>\n";
        else if (padded)
            xml += "      <UnpaddedImage size=\"" + std::to_string(t.width) + " " + std::to_string(t.height) +
                   "\"/>\n";
        if (element == "CylinderTarget")
            xml += !t.keyframes.empty() ? t.keyframes : std::string(kCylinderKeyframes);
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
    const auto add = [&](const DatasetTarget& t, const std::string& name, const std::vector<uint8_t>& bytes) {
        for (const auto& [member, replacement] : t.memberOverrides)
            if (member == name)
            {
                if (!replacement.empty())
                    entries.push_back(KitZipEntry{name, std::string(replacement.begin(), replacement.end()), true});
                return;
            }
        entries.push_back(KitZipEntry{name, std::string(bytes.begin(), bytes.end()), true});
    };
    for (const DatasetTarget& t : m_Targets)
    {
        if (t.element == "CylinderTarget")
        {
            for (const std::string& k : keyframeNames(t))
            {
                const std::vector<uint8_t> pixels = DrawTexture(kPartSide, kPartSide, NameSeed(k));
                add(t, k + ".tex.jpg", EncodeJpeg(kPartSide, kPartSide, 1, pixels));
                PartFileOptions options;
                options.version = t.partVersion;
                add(t, k + ".kpts", PartFileBytes(14, partFeatureRecords(t, k), {}, options));
                if (t.withPartEdgels)
                    add(t, k + ".edgels", PartFileBytes(17, partEdgelRecords(t, k), partEdgelFrame(k), options));
            }
            continue;
        }
        if (t.element != "ImageTarget")
            continue;
        for (const Drawn& d : m_Drawn)
            if (d.name == t.name)
            {
                if (t.withTexture)
                    add(t, t.name + ".tex.jpg", EncodeJpeg(d.paddedWidth, d.paddedHeight, 1, d.padded));
                add(t, t.name + ".kpts", KeypointFileBytes(d.keypoints));
                break;
            }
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

std::vector<uint16_t> PickTargetKeypoints(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                          int32_t budget)
{
    return PickKeypoints(pixels, width, height, budget);
}

std::vector<uint8_t> DrawWeakTexture(int32_t width, int32_t height, uint32_t seed)
{
    TextureRandom random(seed);
    const int32_t ground = 100 + random.below(30);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), static_cast<uint8_t>(ground));
    const auto fill = [&](float x0, float y0, float x1, float y1, int32_t shade) {
        for (int32_t y = static_cast<int32_t>(y0 * height); y < static_cast<int32_t>(y1 * height); ++y)
            for (int32_t x = static_cast<int32_t>(x0 * width); x < static_cast<int32_t>(x1 * width); ++x)
                pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(shade);
    };
    // A dark frame, three bars and a bright wedge under a slanted edge.
    fill(0.0f, 0.0f, 1.0f, 0.06f, 30);
    fill(0.0f, 0.94f, 1.0f, 1.0f, 30);
    fill(0.0f, 0.0f, 0.05f, 1.0f, 30);
    fill(0.95f, 0.0f, 1.0f, 1.0f, 30);
    fill(0.14f, 0.18f, 0.52f, 0.42f, 215 - random.below(20));
    fill(0.62f, 0.16f, 0.8f, 0.78f, 45 + random.below(20));
    fill(0.18f, 0.58f, 0.5f, 0.8f, 170 + random.below(20));
    for (int32_t y = static_cast<int32_t>(0.5f * height); y < static_cast<int32_t>(0.9f * height); ++y)
        for (int32_t x = static_cast<int32_t>(0.83f * width); x < static_cast<int32_t>(0.93f * width); ++x)
            if ((x - 0.83f * width) * 2.0f > (0.9f * height - y) * 0.5f)
                pixels[static_cast<size_t>(y) * width + x] = 235;
    // Each edge smoothed over one pixel by a 2 x 2 box: a step becomes a
    // ramp of three with a single strongest middle pixel, as the edgel
    // detector's peak test needs (a sharp step gives two equal ones).
    std::vector<uint8_t> soft(pixels);
    for (int32_t y = 1; y < height; ++y)
        for (int32_t x = 1; x < width; ++x)
        {
            const size_t at = static_cast<size_t>(y) * width + x;
            soft[at] = static_cast<uint8_t>((pixels[at] + pixels[at - 1] + pixels[at - width] + pixels[at - width - 1] + 2) / 4);
        }
    pixels.swap(soft);
    return pixels;
}
}
