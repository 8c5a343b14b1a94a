/*
 * Makes a test data set, an XML description and a signed zip archive, from a list of targets that
 * add() collects. add() keeps each target's settings and, for image and cylinder targets, draws
 * the texture and derives features, keypoints and parts from it right away. description(), info()
 * and archive() go through the settings in the order they were added and look up the drawn results
 * by target name, so targets should be added before anything is written. write() ties these
 * together; options and per-target overrides let a test leave out, replace or damage single
 * pieces.
 */
#include "tests/support/DatasetWriter.h"

#include <cmath>

#include <cstring>
#include <regex>

#include "Tracking/Image/Fast9.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"

#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TargetFileBytes.h"
#include "tests/support/WarpedFrames.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace orvex::test
{
namespace
{
std::string Text(float value)
{
    // %g keeps six significant digits and drops trailing zeros, so 2.0f becomes "2" and 0.1f
    // becomes "0.1" rather than its longer float expansion.
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
    return buffer;
}

// The default keyframes in the tracker's frame of a cylinder: the axis along
// z, the bottom rim at z = 0 and the top rim at the side's height; the lid
// there, the base turned half a turn about x so that it faces down.
std::string CylinderKeyframes(const DatasetTarget& target)
{
    // The element and the name both steer makePart: the poseless keyframe becomes the side, a
    // posed name ending in ".Top" the lid and another posed name the base.
    return "      <PoselessKeyframe name=\"Side\"/>\n"
           "      <Keyframe name=\"Lid.Top\" translation=\"0 0 " +
           Text(CylinderHeight(target)) +
           "\" rotation=\"AR: 0 0 1 0\"/>\n"
           "      <Keyframe name=\"Base\" translation=\"0 0 0\" rotation=\"AR: 1 0 0 3.14159265\"/>\n";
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
    // Columns follow the image's shape so that cells come out roughly square. A budget of 100 on
    // 200 x 100 pixels gives sqrt(200), rounded up to 15 columns, and 7 rows: 105 cells, a few
    // more than the budget.
    const auto side = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(budget) * width / height)));
    const int32_t columns = std::max(1, side);
    const int32_t rows = std::max(1, (budget + columns - 1) / columns);
    std::vector<int64_t> best(static_cast<size_t>(columns * rows), -1);
    for (uint64_t i = 0; i < kept.size(); ++i)
    {
        // Integer scaling sends x = 0 to width - 1 onto columns 0 to columns - 1; the min holds
        // the index inside the table.
        const int32_t c = std::min(columns - 1, kept[i].x * columns / width);
        const int32_t r = std::min(rows - 1, kept[i].y * rows / height);
        int64_t& slot = best[static_cast<size_t>(r * columns + c)];
        // The comparison is strict, so of equally scored corners in a cell the first one found
        // stays and the result does not change between runs.
        if (slot < 0 || keptScores[i] > keptScores[static_cast<uint64_t>(slot)])
            slot = static_cast<int64_t>(i);
    }
    // picked holds x and y in turn, so half its size is the count of points. When more cells are
    // filled than the budget allows, the ones dropped are the last in row order, at the bottom of
    // the image.
    for (int64_t index : best)
        if (index >= 0 && static_cast<int32_t>(picked.size() / 2) < budget)
        {
            picked.push_back(static_cast<uint16_t>(kept[static_cast<uint64_t>(index)].x));
            picked.push_back(static_cast<uint16_t>(kept[static_cast<uint64_t>(index)].y));
        }
    return picked;
}

uint32_t NameSeed(const std::string& name)
{
    // Unsigned overflow wraps, and the cast to uint8_t makes the value the same whether char is
    // signed or not. "a" gives 7 * 31 + 97 = 314.
    uint32_t seed = 7;
    for (char c : name)
        seed = seed * 31 + static_cast<uint8_t>(c);
    return seed;
}

constexpr double kTwoPi = 6.283185307179586;

// A surface point of a part with its steps of one texel along u and
// against v (v runs down the texture, as a planar target's axisV runs up
// it) and the outward normal.
struct SurfacePoint
{
    // The axes carry the texel's size in target units and are not unit vectors; the normal has
    // length 1.
    float P[3], axisU[3], axisV[3], normal[3];
};

// Side texel (u, v), texel centres: azimuth (u + 0.5) / width of a turn from
// x towards y, height h (1 - (v + 0.5) / height) (row 0 at the top rim), on
// the radius r0 + k z there.
SurfacePoint SidePoint(const DatasetTarget& t, float u, float v)
{
    // A flat target of height 0 gets slope 0 here instead of a division by zero.
    const double h = CylinderHeight(t), r0 = t.bottomDiameter / 2.0, k = h > 0.0 ? (t.topDiameter / 2.0 - r0) / h : 0.0;
    // On a texture 4 wide and 2 high, texel (0, 0) is at 0.5 / 4 of a turn, 45 degrees, and at z =
    // 0.75 h.
    const double phi = (u + 0.5) * kTwoPi / t.width, z = h * (1.0 - (v + 0.5) / t.height), r = r0 + k * z;
    const double c = std::cos(phi), s = std::sin(phi), du = kTwoPi / t.width, dv = h / t.height;
    const double n = std::sqrt(1.0 + k * k);
    SurfacePoint p;
    // axisU is the change of position with azimuth times one texel's angle, and axisV is the
    // change with height times one texel's height, so on a cone it leans with the slope. The
    // normal (c, s, -k) / n is perpendicular to both: it tilts up where the side narrows towards
    // the top.
    const double values[12] = {r * c, r * s, z, -r * s * du, r * c * du, 0.0, k * c * dv, k * s * dv, dv, c / n, s / n, -k / n};
    float* out[4] = {p.P, p.axisU, p.axisV, p.normal};
    // The twelve values fill the four vectors in turn, i / 3 choosing the vector and i % 3 its
    // component, so their order has to match out.
    for (int i = 0; i < 12; ++i)
        out[i / 3][i % 3] = static_cast<float>(values[i]);
    return p;
}

// Cap texel (u, v) of a capSide square over the square round its rim, seen
// from outside with its rows down: the lid at the top rim facing +z, the
// base at z = 0 facing -z (its frame half a turn about x).
SurfacePoint CapPoint(const DatasetTarget& t, bool top, float u, float v)
{
    const float radius = (top ? t.topDiameter : t.bottomDiameter) / 2.0f;
    // Half-texel centres come from (capSide - 1) / 2: with capSide 4 and radius 1 a texel is 0.5
    // wide, and u = 0 lies at x = -0.75.
    const float a = 2.0f * radius / static_cast<float>(t.capSide), centre = (t.capSide - 1) / 2.0f;
    const float x = a * (u - centre), y = a * (centre - v);
    SurfacePoint p;
    // Half a turn about x keeps x and negates y and z, so on the base the position's y, axisV and
    // the normal all change sign together.
    const float z = top ? CylinderHeight(t) : 0.0f, flip = top ? 1.0f : -1.0f;
    const float values[12] = {x, flip * y, z, a, 0, 0, 0, flip * a, 0, 0, 0, flip};
    float* out[4] = {p.P, p.axisU, p.axisV, p.normal};
    for (int i = 0; i < 12; ++i)
        out[i / 3][i % 3] = values[i];
    return p;
}

bool InsideCap(const DatasetTarget& t, bool top, const SurfacePoint& p)
{
    // Two texels inside the rim: a patch round a kept point stays on the cap.
    const float radius = (top ? t.topDiameter : t.bottomDiameter) / 2.0f;
    // A texel is 2 * radius / capSide wide, so at radius 1 and capSide 256 the margin is 0.015625.
    const float margin = 2.0f * 2.0f * radius / static_cast<float>(t.capSide);
    return p.P[0] * p.P[0] + p.P[1] * p.P[1] <= (radius - margin) * (radius - margin);
}
}

// The height follows from the slanted side length and the difference of the radii by Pythagoras:
// side length 5 with diameters 8 and 2 gives a delta of 3 and a height of 4. Diameters too far
// apart for the side length give 0, which SidePoint accepts.
float CylinderHeight(const DatasetTarget& target)
{
    const float delta = (target.topDiameter - target.bottomDiameter) / 2.0f;
    const float square = target.sideLength * target.sideLength - delta * delta;
    return square > 0.0f ? std::sqrt(square) : 0.0f;
}

std::vector<std::string> DatasetWriter::keyframeNames(const DatasetTarget& target)
{
    // A target's own keyframes text replaces the default whole. info() writes the text by the same
    // choice, so the parts made from these names match the keyframes listed there.
    const std::string text = !target.keyframes.empty() ? target.keyframes : CylinderKeyframes(target);
    std::vector<std::string> names;
    // Every name="..." in the text counts, in order of appearance, so a custom text should hold no
    // other attribute ending in name.
    const std::regex pattern("name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

// Answers by a plain text search, so the poseless element has to have name as its first attribute
// after a single space. A name that is not in the text at all counts as posed.
bool DatasetWriter::keyframePosed(const DatasetTarget& target, const std::string& keyframe)
{
    const std::string text = !target.keyframes.empty() ? target.keyframes : CylinderKeyframes(target);
    return text.find("<PoselessKeyframe name=\"" + keyframe + "\"") == std::string::npos;
}

// A part's texture (the side: the drawn texture unrolled; a cap: drawn
// square), its keypoints and edgels found in it and placed on the surface.
DatasetWriter::Part DatasetWriter::makePart(const DatasetTarget& t,
                                            const std::vector<uint8_t>& sideTexture, const std::string& keyframe)
{
    Part part;
    part.keyframe = keyframe;
    const bool side = !keyframePosed(t, keyframe);
    const bool top = keyframe.size() >= 4 && keyframe.compare(keyframe.size() - 4, 4, ".Top") == 0;
    part.width = side ? t.width : t.capSide;
    part.height = side ? t.height : t.capSide;
    // Mixing the keyframe's name into the seed gives lid and base different pictures that still
    // stay the same from run to run.
    part.texture = side ? sideTexture : DrawTexture(t.capSide, t.capSide, NameSeed(keyframe) ^ t.seed);
    const auto place = [&](float u, float v) { return side ? SidePoint(t, u, v) : CapPoint(t, top, u, v); };
    const auto kept = [&](const SurfacePoint& p) { return side || InsideCap(t, top, p); };
    // A cap gets a quarter of the side's budget but at least one point: 200 gives 50, and 3 gives
    // 1.
    const int32_t budget = side ? t.keypointBudget : std::max(1, t.keypointBudget / 4);
    const std::vector<uint16_t> picked = PickKeypoints(part.texture, part.width, part.height, budget);
    for (size_t i = 0; i + 1 < picked.size(); i += 2)
    {
        const float u = picked[i], v = picked[i + 1];
        const SurfacePoint p = place(u, v);
        // Corners are picked over the whole square, so those outside the rim drop out here and a
        // cap can end up with fewer points than its budget.
        if (!kept(p))
            continue;
        // One record is 14 floats: texel, position, the two axes and the normal. archive() passes
        // the same 14 to PartFileBytes, so a change of layout has to be made in both places.
        const float values[14] = {u,          v,          p.P[0],     p.P[1],     p.P[2],      p.axisU[0], p.axisU[1],
                                  p.axisU[2], p.axisV[0], p.axisV[1], p.axisV[2], p.normal[0], p.normal[1], p.normal[2]};
        part.features.insert(part.features.end(), values, values + 14);
    }
    // The texture's edgels as a planar target's (texture pixels as units),
    // each carried onto the surface with its second point 0.1 texel along
    // the edge.
    const TextureImage image(part.width, part.height, part.texture);
    const VRIX::NaturalFeatures::LineProfileTable profiles;
    VRIX::NaturalFeatures::ContourModel model;
    const float size[2] = {static_cast<float>(part.width), static_cast<float>(part.height)};
    const int32_t pixels[2] = {part.width, part.height};
    VRIX::NaturalFeatures::extractTargetEdgels(profiles, image.image, size, pixels, model, 0, 9);
    // Edgels go through the same placing and rim test as the keypoints.
    for (const VRIX::NaturalFeatures::ModelEdgel& e : model.modelEdgels)
    {
        const SurfacePoint p = place(e.x, e.y);
        if (!kept(p))
            continue;
        // (normal.y, -normal.x) is the edgel's normal turned by a right angle, the direction along
        // the edge. Placing the shifted texel again, rather than adding a vector to p, keeps the
        // second point on the curved side.
        const SurfacePoint q = place(e.x + 0.1f * e.normal.y, e.y - 0.1f * e.normal.x);
        // One record is 17 floats: texel, point, second point, the two axes and the normal of the
        // first point; archive() passes this 17 too.
        const float values[17] = {e.x,        e.y,        p.P[0],     p.P[1],     p.P[2],     q.P[0],
                                  q.P[1],     q.P[2],     p.axisU[0], p.axisU[1], p.axisU[2], p.axisV[0],
                                  p.axisV[1], p.axisV[2], p.normal[0], p.normal[1], p.normal[2]};
        part.edgels.insert(part.edgels.end(), values, values + 17);
    }
    part.frame = partEdgelFrame(t, keyframe);
    return part;
}

// The pointer leads into m_Drawn and holds until the next add(), which may move the vector's
// elements. An unknown name or keyframe gives null, which each caller turns into an empty result.
const DatasetWriter::Part* DatasetWriter::findPart(const std::string& name, const std::string& keyframe) const
{
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            for (const Part& p : d.parts)
                if (p.keyframe == keyframe)
                    return &p;
    return nullptr;
}

const std::vector<uint8_t>& DatasetWriter::partTexture(const std::string& name, const std::string& keyframe) const
{
    // The shared empty vector gives the reference something to bind to when there is no such part.
    static const std::vector<uint8_t> none;
    const Part* p = findPart(name, keyframe);
    return p != nullptr ? p->texture : none;
}

// Returns a copy of the 14-float records, so unlike the texture reference it outlives later calls
// to add().
std::vector<float> DatasetWriter::partFeatureRecords(const std::string& name, const std::string& keyframe) const
{
    const Part* p = findPart(name, keyframe);
    return p != nullptr ? p->features : std::vector<float>();
}

// Also a copy, with 17 floats a record.
std::vector<float> DatasetWriter::partEdgelRecords(const std::string& name, const std::string& keyframe) const
{
    const Part* p = findPart(name, keyframe);
    return p != nullptr ? p->edgels : std::vector<float>();
}

// A cap's plane (n . X + offset = 0, outward normal) and the square round its
// rim; the side's frame is unused (its geometry is the cylinder's).
std::vector<float> DatasetWriter::partEdgelFrame(const DatasetTarget& t, const std::string& keyframe)
{
    // The side still returns 19 floats, the same length as a cap's frame.
    if (!keyframePosed(t, keyframe))
        return {0, 0, 1, 0, 0.5f, 0.25f, 0.125f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool top = keyframe.size() >= 4 && keyframe.compare(keyframe.size() - 4, 4, ".Top") == 0;
    const float r = (top ? t.topDiameter : t.bottomDiameter) / 2.0f, z = top ? CylinderHeight(t) : 0.0f;
    const float n = top ? 1.0f : -1.0f;
    // The plane's offset is -n * z: a lid at height 2 has normal +1 and offset -2, so 1 * 2 - 2 =
    // 0 on the plane. The last twelve values are the square's corners, going round from (-r, -r)
    // by way of (-r, r).
    return {0, 0, n, -n * z, 0.5f, 0.25f, 0.125f, -r, -r, z, -r, r, z, r, r, z, r, -r, z};
}

void DatasetWriter::add(const DatasetTarget& target)
{
    // Kept before the early return, so targets of other kinds still appear in the description even
    // though nothing is drawn for them.
    m_Targets.push_back(target);
    if (target.element != "ImageTarget" && target.element != "CylinderTarget")
        return;
    Drawn drawn;
    drawn.name = target.name;
    drawn.texture = target.weakTexture ? DrawWeakTexture(target.width, target.height, target.seed)
                                       : DrawTexture(target.width, target.height, target.seed);
    // The target as the data-set tool builds it (under a name it takes:
    // variants give names the readers must refuse).
    orvex::tools::DataSetImage image;
    // The target's real name stays in drawn.name, which the lookups use; this fixed one goes to
    // the builder alone.
    image.name = "target";
    image.width = target.width;
    image.height = target.height;
    image.grey = drawn.texture;
    image.printedWidth = 1.0f;
    orvex::tools::DataSetBuildOptions options;
    options.maxKeypoints = target.keypointBudget;
    orvex::tools::BuiltTarget built;
    std::string error;
    // A target that the builder turns down keeps its texture but has no features or keypoints, and
    // it reaches the archive with empty lists.
    if (orvex::tools::BuildTarget(image, options, built, error))
    {
        drawn.features = built.features;
        drawn.keypoints = built.keypoints;
    }
    // The pixels and both sizes are set together in each branch, because archive() hands all three
    // to the JPEG encoder and they have to agree.
    if (target.padTexture && !built.texture.empty())
    {
        drawn.paddedWidth = built.paddedWidth;
        drawn.paddedHeight = built.paddedHeight;
        drawn.padded = built.texture;
    }
    else
    {
        drawn.paddedWidth = target.width;
        drawn.paddedHeight = target.height;
        drawn.padded = drawn.texture;
    }
    // The side part takes the texture drawn above, so this has to come after the drawing and
    // before drawn is moved away.
    if (target.element == "CylinderTarget")
        for (const std::string& k : keyframeNames(target))
            drawn.parts.push_back(makePart(target, drawn.texture, k));
    m_Drawn.push_back(std::move(drawn));
}

// Holds x and y in turn as the builder returned them. The reference is good until the next add();
// a name that was not drawn gives a shared empty list.
const std::vector<uint16_t>& DatasetWriter::keypoints(const std::string& name) const
{
    static const std::vector<uint16_t> none;
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            return d.keypoints;
    return none;
}

// This is the texture before padding, even when the archive stores the padded one.
const std::vector<uint8_t>& DatasetWriter::texture(const std::string& name) const
{
    static const std::vector<uint8_t> none;
    for (const Drawn& d : m_Drawn)
        if (d.name == name)
            return d.texture;
    return none;
}

// The features are the builder's for the flat texture; for a cylinder, archive() wraps them round
// the side.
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
    // A null pointer leaves the attribute out, while an empty string still writes it with an empty
    // value.
    if (options.fileAttribute != nullptr)
        xml += std::string(" file=\"") + options.fileAttribute + "\"";
    xml += ">\n";
    for (const DatasetTarget& t : m_Targets)
    {
        xml += "    <" + t.element + " name=\"" + t.name + "\"";
        // "-" in a setting means leave the attribute out, which an empty string cannot say here,
        // as it writes an empty attribute. enabled works the other way: empty leaves it out.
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
            // Parts without a translation of their own are spread along x one unit apart, so part
            // 2 gets "2 0 0".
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
        // An explicit infoElement wins, so a test can list a target under another kind than the
        // description does. Other kinds have no default and are skipped.
        const std::string element =
            !t.infoElement.empty() ? t.infoElement
            : t.element == "ImageTarget" || t.element == "CylinderTarget" || t.element == "ObjectTarget"
                ? t.element
                : std::string();
        if (element.empty())
            continue;
        // Leaves out the first target that would have been listed, not merely the first one added,
        // while the description still names it.
        if (first && options.infoMissingTarget)
        {
            first = false;
            continue;
        }
        first = false;
        const std::string version = !t.version.empty()          ? t.version
                                    : element == "ImageTarget"  ? "5.0"
                                    : element == "ObjectTarget" ? "2.0"
                                                                : "4.0";
        xml += "    <" + element + " name=\"" + t.name + "\" targetId=\"id-" + t.name + "\" version=\"" + version +
               "\"";
        // The default box runs from the origin to the size, so size "2 3 4" gives "0 0 0 2 3 4".
        if (element == "ObjectTarget" && t.bbox != "-")
            xml += " bbox=\"" + (!t.bbox.empty() ? t.bbox : "0 0 0 " + t.size) + "\"";
        if (element == "CylinderTarget")
            xml += " sideLength=\"" + Text(t.sideLength) + "\" topDiameter=\"" + Text(t.topDiameter) +
                   "\" bottomDiameter=\"" + Text(t.bottomDiameter) + "\"";
        xml += ">\n";
        // Padding is reported when a side is not a multiple of 8: 250 x 256 gets the element, 256
        // x 256 does not. An explicit unpaddedSize is written whether the texture was padded or
        // not.
        const bool padded =
            t.element == "ImageTarget" && t.padTexture && (t.width % 8 != 0 || t.height % 8 != 0);
        if (!t.unpaddedSize.empty())
            xml += "      <UnpaddedImage size=\"" + t.unpaddedSize + "\"/>\n";
        else if (padded)
            xml += "      <UnpaddedImage size=\"" + std::to_string(t.width) + " " + std::to_string(t.height) +
                   "\"/>\n";
        if (element == "CylinderTarget")
            xml += !t.keyframes.empty() ? t.keyframes : CylinderKeyframes(t);
        xml += "    </" + element + ">\n";
    }
    return xml + "  </TargetSet>\n</VRIXInfo>\n";
}

std::vector<uint8_t> DatasetWriter::dataFile(const DatasetOptions& options) const
{
    std::vector<uint8_t> signedBytes = Signed(archive(options));
    // The last byte is changed after signing, so the signature no longer fits the file; XOR with a
    // non-zero value is certain to alter it.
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
        // Each target states its count and its records follow in one common list, in the same
        // order. Targets with 3 and 5 features own records 0 to 2 and 3 to 7.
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
        // The object section is switched on by the first cylinder, so a set of image targets is
        // written without it.
        file.withObjects = true;
        ObjectTargetRecord record;
        record.name = t.name;
        // Offset -1 and range 2 cover -1 to 1 for positions and normals, and quantised() below
        // uses the same span. Changing one without the other would shift or scale what is stored.
        record.pOffset = -1.0f;
        record.pRange = 2.0f;
        record.nOffset = -1.0f;
        record.nRange = 2.0f;
        const auto quantised = [](float v) {
            // -1 maps to 0, 0 to 32768 and 1 to 65535; values outside the span are clamped, since
            // the cast to 16 bits would otherwise wrap.
            const float q = std::round((v + 1.0f) / 2.0f * 65535.0f);
            return static_cast<uint16_t>(q < 0.0f ? 0.0f : q > 65535.0f ? 65535.0f : q);
        };
        // Hides the file's double constant of the same name, so the wrapping below stays in float.
        constexpr float kTwoPi = 6.28318530718f;
        for (const VRIX::DetectorFeature& f : features(t.name))
        {
            // The target was built 1 unit wide, so x is directly the share of a turn: x = 0.25 is
            // 90 degrees, at (0.159, y, 0). The angle starts on the z axis here, unlike SidePoint,
            // which starts on x.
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
        // An override takes the place of the generated member of that name, and an empty one
        // removes it from the archive. The first match decides. config.info and config.feat do not
        // pass through here, so overrides do not reach them.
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
            for (const Drawn& d : m_Drawn)
                if (d.name == t.name)
                    for (const Part& p : d.parts)
                    {
                        add(t, p.keyframe + ".tex.jpg", EncodeJpeg(p.width, p.height, 1, p.texture));
                        // Hides the method's own options inside this loop; the tests on options
                        // after it read the data set's again.
                        PartFileOptions options;
                        options.version = t.partVersion;
                        // The record lengths 14 and 17 are those makePart lays out.
                        add(t, p.keyframe + ".kpts", PartFileBytes(14, p.features, {}, options));
                        if (t.withPartEdgels)
                            add(t, p.keyframe + ".edgels", PartFileBytes(17, p.edgels, p.frame, options));
                    }
            continue;
        }
        // Other kinds add no members of their own.
        if (t.element != "ImageTarget")
            continue;
        for (const Drawn& d : m_Drawn)
            if (d.name == t.name)
            {
                if (t.withTexture)
                    add(t, t.name + ".tex.jpg", EncodeJpeg(d.paddedWidth, d.paddedHeight, 1, d.padded));
                // Written even when the list is empty, and independent of whether the texture is
                // included.
                add(t, t.name + ".kpts", KeypointFileBytes(d.keypoints));
                break;
            }
    }
    if (options.withFeatures)
    {
        Bytes bytes = WriteFeatureFile(file);
        // Cuts the encoded file in half before it is zipped, so the archive stays well formed and
        // the damage is inside this member. Files of 40 bytes or less are left whole.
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
    // The two files share folder and stem and differ in extension; the XML path is what the caller
    // gets back.
    const std::string xml = folder + "/" + name + ".xml";
    const std::string text = description(options);
    WriteBytes(xml, std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(folder + "/" + name + ".dat", dataFile(options));
    return xml;
}

// Gives tests the same grid picker that makePart uses, with x and y in turn. Image targets take
// their keypoints from the builder instead.
std::vector<uint16_t> PickTargetKeypoints(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                          int32_t budget)
{
    return PickKeypoints(pixels, width, height, budget);
}

std::vector<uint8_t> DrawWeakTexture(int32_t width, int32_t height, uint32_t seed)
{
    TextureRandom random(seed);
    // Each shade draws from the generator in turn, so reordering the fills below changes the
    // picture for a given seed.
    const int32_t ground = 100 + random.below(30);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), static_cast<uint8_t>(ground));
    const auto fill = [&](float x0, float y0, float x1, float y1, int32_t shade) {
        // Bounds are fractions of the image, truncated to pixels, with the end left out; they must
        // stay within 0 to 1, as nothing clips them.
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
    // A pixel is filled when its distance from the wedge's left edge exceeds a quarter of its
    // distance from the bottom, so the edge moves one pixel for every four rows. 80 rows above the
    // bottom, filling starts beyond 20 pixels.
    for (int32_t y = static_cast<int32_t>(0.5f * height); y < static_cast<int32_t>(0.9f * height); ++y)
        for (int32_t x = static_cast<int32_t>(0.83f * width); x < static_cast<int32_t>(0.93f * width); ++x)
            if ((x - 0.83f * width) * 2.0f > (0.9f * height - y) * 0.5f)
                pixels[static_cast<size_t>(y) * width + x] = 235;
    // Each edge smoothed over one pixel by a 2 x 2 box: a step becomes a
    // ramp of three with a single strongest middle pixel, as the edgel
    // detector's peak test needs (a sharp step gives two equal ones).
    std::vector<uint8_t> soft(pixels);
    // Starts at 1 because the box reaches up and left, so the first row and column keep their
    // values. Results go to a copy: writing in place would feed smoothed pixels into the next box.
    for (int32_t y = 1; y < height; ++y)
        for (int32_t x = 1; x < width; ++x)
        {
            const size_t at = static_cast<size_t>(y) * width + x;
            // The 2 rounds the mean. Across an upright edge 30, 30, 100, 100 becomes 30, 30, 65,
            // 100.
            soft[at] = static_cast<uint8_t>((pixels[at] + pixels[at - 1] + pixels[at - width] + pixels[at - width - 1] + 2) / 4);
        }
    pixels.swap(soft);
    return pixels;
}
}
