#pragma once
// Natural-feature data sets written at test time from drawn textures: the
// XML description ("VRIXConfig"/"Tracking" with image, multi, cylinder and
// object targets and virtual buttons) and the ".dat" archive beside it
// (minizip) holding "config.info", "config.feat" and optionally
// "config.src", followed by the 256-byte signature made with the tests'
// dataset key (SignedFiles.h), plus corrupt variants. An image or cylinder
// target's drawn texture is built as the data-set tool builds a target
// (tools/DatasetBuilder): its detector features of every scale, its padded
// texture and its keypoints (the kit's own selection, at most
// keypointBudget). A cylinder's drawn features go into "config.feat" as
// object-target features wrapped round its side, so the detector side holds
// it too. Each image target's texture is its member "<name>.tex.jpg" (a
// grey JPEG), and each cylinder entry of "config.info" has keyframes.
// Attributes can be left out or given other texts to write the variants the
// readers must refuse or skip.
//
// The tracker's members: each image target's "<name>.kpts" holds its
// keypoints; a texture whose sides are not multiples of 8 is padded (its
// UnpaddedImage the drawn size) unless told not to. Every keyframe of a
// cylinder entry (by default "Side" without a pose, "Lid.Top" and "Base"
// posed) gets a texture and part ".kpts" and ".edgels" files (version 1 or
// 2) with trailers, its keypoints picked by scored FAST-9 with 3x3
// suppression, the strongest per cell of a grid of about keypointBudget
// cells; any member can be replaced or left out. A cylinder's parts are in the frame
// the tracker holds it in: the axis along z, the bottom rim at z = 0 and
// the top rim at the side's height. The side's texture is the drawn one
// unrolled (column u at azimuth (u + 0.5) / width of a turn from x towards
// y, row v at height h (1 - (v + 0.5) / height), as CylinderScene renders
// it); each cap's is a drawn square over the square round its rim, seen
// from outside. Keypoints (scored FAST-9 as above) and edgels (the
// tracker's extraction) found in a part's texture are carried onto the
// surface: P, the steps of one texel along u and against v (as a planar
// target's axes), the outward normal; a
// cap keeps those two texels inside its rim.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/ImageTargets/DetectorFeature.h"

namespace VRIX
{
class DetectionKeypointExtractor;
}

namespace orvex::test
{
struct DatasetTarget
{
    std::string element = "ImageTarget";  // MultiTarget, CylinderTarget, ObjectTarget
    std::string name;
    std::string size = "1 0.75";  // ImageTarget: width height; ObjectTarget: x y z; "-": none
    std::string enabled;          // empty: no attribute
    // ImageTarget: its virtual buttons {name, "left top right bottom"},
    // each with these attributes ("-": none).
    std::vector<std::pair<std::string, std::string>> buttons;
    std::string buttonEnabled = "true", buttonSensitivity = "MEDIUM";
    // MultiTarget: its parts (image targets above), part i at translation
    // "i 0 0" and rotation "AD: 1 0 0 0" unless given here ("-": none).
    std::vector<std::string> parts;
    std::vector<std::string> partTranslations, partRotations;
    // config.info: the entry's element (empty: the description's own), its
    // "UnpaddedImage" size (empty: none) and a cylinder's keyframe elements
    // (empty: one posed keyframe); an object target's "bbox" (empty: from
    // the origin to its size; "-": none).
    std::string infoElement;
    std::string bbox;
    std::string unpaddedSize;
    std::string keyframes;
    bool withTexture = true;  // the "<name>.tex.jpg" member
    // CylinderTarget: the description's side length and config.info's
    // measures (the side length is the slant length); the caps' texture
    // side in texels.
    std::string userSideLength = "20";
    float sideLength = 10.0f, topDiameter = 4.0f, bottomDiameter = 6.0f;
    int32_t capSide = 64;
    // The drawn texture of an image or cylinder target.
    uint32_t seed = 1;
    int32_t width = 320, height = 240;
    // The tracker's members: at most this many keypoints (0: an empty
    // keypoint file; a cylinder's parts: about this many); pad textures to
    // multiples of 8.
    int32_t keypointBudget = 36;
    bool padTexture = true;
    // Cylinder parts: the part files' version and whether edgel files go
    // with them.
    uint8_t partVersion = 1;
    bool withPartEdgels = true;
    // Members by name replaced by these bytes (an empty list: left out).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> memberOverrides;
    // config.info's entry version ("%i.%i"; empty: 5.0 for an image target,
    // 4.0 for a cylinder, 2.0 for an object target, the newest each
    // accepts).
    std::string version;
    // An image target drawn weakly textured (DrawWeakTexture).
    bool weakTexture = false;
};

// The targets the data-set fixtures share: an image target of a name and
// texture seed, the same with the two buttons "up" and "down", a multi
// target of parts, a cylinder.
inline DatasetTarget ImageTargetOf(const char* name, uint32_t seed)
{
    DatasetTarget target;
    target.name = name;
    target.seed = seed;
    return target;
}
inline DatasetTarget ButtonedImageTargetOf(const char* name, uint32_t seed)
{
    DatasetTarget target = ImageTargetOf(name, seed);
    target.buttons = {{"up", "0 0.1 0.2 0"}, {"down", "0.3 0.1 0.5 0"}};
    return target;
}
inline DatasetTarget MultiTargetOf(const char* name, std::vector<std::string> parts)
{
    DatasetTarget target;
    target.element = "MultiTarget";
    target.name = name;
    target.parts = std::move(parts);
    return target;
}
inline DatasetTarget CylinderTargetOf(const char* name, uint32_t seed)
{
    DatasetTarget target = ImageTargetOf(name, seed);
    target.element = "CylinderTarget";
    return target;
}

struct DatasetOptions
{
    std::string infoVersion = "5.0";      // config.info's TargetSet version
    const char* fileAttribute = nullptr;  // "Tracking"'s "file"
    bool withInfo = true;
    bool withFeatures = true;
    bool signatureBroken = false;  // the last signature byte changed
    bool featuresTruncated = false;
    bool infoMissingTarget = false;  // the first target left out of config.info
};

class DatasetWriter
{
public:
    explicit DatasetWriter(VRIX::DetectionKeypointExtractor& extractor) : m_Extractor(extractor) {}

    void add(const DatasetTarget& target);
    const std::vector<DatasetTarget>& targets() const { return m_Targets; }
    // The texture and features of an image or cylinder target.
    const std::vector<uint8_t>& texture(const std::string& name) const;
    const std::vector<VRIX::DetectorFeature>& features(const std::string& name) const;
    // The picked keypoints (x, y pairs) of an image target.
    const std::vector<uint16_t>& keypoints(const std::string& name) const;
    // The keyframe names of a cylinder entry; whether one has a pose (a cap).
    static std::vector<std::string> keyframeNames(const DatasetTarget& target);
    static bool keyframePosed(const DatasetTarget& target, const std::string& keyframe);
    // A cylinder part's texture (the side's: texture(name)), its feature and
    // edgel records (14 and 17 floats each) and its edgel-file frame (19
    // floats).
    const std::vector<uint8_t>& partTexture(const std::string& name, const std::string& keyframe) const;
    std::vector<float> partFeatureRecords(const std::string& name, const std::string& keyframe) const;
    std::vector<float> partEdgelRecords(const std::string& name, const std::string& keyframe) const;
    static std::vector<float> partEdgelFrame(const DatasetTarget& target, const std::string& keyframe);

    std::string description(const DatasetOptions& options = DatasetOptions()) const;
    std::string info(const DatasetOptions& options = DatasetOptions()) const;
    // The archive's entries and the signed data file.
    std::vector<uint8_t> dataFile(const DatasetOptions& options = DatasetOptions()) const;
    // The archive alone (unsigned).
    std::vector<uint8_t> archive(const DatasetOptions& options = DatasetOptions()) const;
    // folder/name.xml and folder/name.dat; the description's path.
    std::string write(const std::string& folder, const std::string& name,
                      const DatasetOptions& options = DatasetOptions()) const;

private:
    struct Part
    {
        std::string keyframe;
        int32_t width = 0, height = 0;
        std::vector<uint8_t> texture;
        std::vector<float> features, edgels, frame;
    };
    static Part makePart(const DatasetTarget& target, const std::vector<uint8_t>& sideTexture,
                         const std::string& keyframe);
    const Part* findPart(const std::string& name, const std::string& keyframe) const;
    struct Drawn
    {
        std::string name;
        std::vector<uint8_t> texture;
        std::vector<VRIX::DetectorFeature> features;
        std::vector<uint16_t> keypoints;
        int32_t paddedWidth = 0, paddedHeight = 0;
        std::vector<uint8_t> padded;
        std::vector<Part> parts;  // a cylinder's, in keyframe order
    };
    VRIX::DetectionKeypointExtractor& m_Extractor;
    std::vector<DatasetTarget> m_Targets;
    std::vector<Drawn> m_Drawn;
};
// A cylinder target's side height: sqrt(side length^2 - ((top - bottom
// diameter) / 2)^2), 0 when that is not positive.
float CylinderHeight(const DatasetTarget& target);
// A weakly textured target's picture: a few flat-shaded bars, a frame and a
// wedge with long straight edges on an even ground, so that it holds fewer
// than 50 corners and is followed mostly by its edges. Rows packed.
std::vector<uint8_t> DrawWeakTexture(int32_t width, int32_t height, uint32_t seed);
// The keypoints a written cylinder part's ".kpts" holds for a drawn
// texture: (x, y) pairs, the strongest scored FAST-9 corner (3x3
// suppression) of each cell of a grid of about `budget` cells.
std::vector<uint16_t> PickTargetKeypoints(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                          int32_t budget);
}
