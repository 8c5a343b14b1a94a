#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/DetectorFeature.h"

// Signed tracking data sets made from target images, as the kit loads
// them: the description ("VRIXConfig"/"Tracking", one "ImageTarget" per
// image with its printed size) and the data file beside it, an archive of
// "config.info", each target's grey texture ("<name>.tex.jpg", padded to
// multiples of 8 with its unpadded size recorded) and the tracker's
// keypoints ("<name>.kpts", the kit's own corner selection), and the
// detector's features of every target ("config.feat"), followed by the
// 256-byte signature over every byte before it. A target's detector
// features come from every level of its scale pyramid (full size and two
// thirds, each halved again) down to the smallest the detector can match,
// as the kit extracts them for targets made at run time, and from views of
// it at a slant: the target is found from far away as well as close up, and
// from the side.
namespace orvex::tools
{
// A virtual button of an image target: a rectangle on it (left, top, right,
// bottom in the data set's length unit, the target's centre the origin, y
// up) that the kit reports pressed while something covers it.
struct DataSetButton
{
    std::string name;
    float rectangle[4] = {0, 0, 0, 0};
    bool enabled = true;
    std::string sensitivity = "LOW";  // LOW, MEDIUM or HIGH
};

// A target image: grey pixels, rows packed, and the printed width in the
// data set's length unit (the height follows the image's aspect), with its
// virtual buttons.
struct DataSetImage
{
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> grey;
    float printedWidth = 0;
    std::vector<DataSetButton> buttons;
};

// A multi target: image targets of the same data set held together, each
// part at its offset from the multi target's origin (a translation, and a
// turn by an angle in degrees about an axis).
struct MultiTargetPart
{
    std::string target;
    float translation[3] = {0, 0, 0};
    float axis[3] = {1, 0, 0};
    float degrees = 0;
};
struct MultiTargetSpec
{
    std::string name;
    std::vector<MultiTargetPart> parts;
};

struct DataSetBuildOptions
{
    // Detector features from every pyramid level whose shorter side is at
    // least this many pixels.
    int32_t smallestLevelSide = 48;
    // An image with a larger side past this is scaled down to it for its
    // detector features (no camera image shows a target larger).
    int32_t largestFeatureSide = 1280;
    // The extractor's corner threshold, lowered for a target of soft
    // shading (down to the second) until its corners fill a quarter of what
    // its levels may keep.
    int32_t featureThreshold = 40;
    int32_t minFeatureThreshold = 10;
    // Features of the target also as seen at a slant (about each of its
    // axes, from half size down), for steep views from far away.
    bool slantedViews = true;
    float viewSlantDegrees = 45.0f;
    // The tracker's keypoints at most; a texture with fewer than
    // enoughKeypoints Harris corners of the response cornerThreshold has
    // them taken from its coarser levels and at lower responses (down to
    // minCornerThreshold).
    int32_t maxKeypoints = 1000;
    int32_t enoughKeypoints = 150;
    int32_t cornerThreshold = 5000;
    int32_t minCornerThreshold = 300;
    int32_t textureQuality = 90;
};

// A target ready to be written.
struct BuiltTarget
{
    std::string name;
    float size[2] = {0, 0};
    int32_t width = 0, height = 0;              // the image's
    int32_t paddedWidth = 0, paddedHeight = 0;  // its texture's
    std::vector<uint8_t> texture;               // paddedWidth x paddedHeight, rows packed
    std::vector<VRIX::DetectorFeature> features;
    std::vector<uint16_t> keypoints;  // x, y pairs of texture pixels
    std::vector<DataSetButton> buttons;
};

// The largest side a target image may have.
constexpr int32_t kMaxTargetSide = 4096;
// Names stay inside what the readers take (letters, digits, "-", "_", ".").
bool ValidTargetName(const std::string& name);

// False (with the reason) for an invalid name, a printed width that is not
// positive and finite, an image whose sides are not 16 to kMaxTargetSide
// pixels or whose pixels are missing, or a virtual button that is unnamed,
// named twice, of another sensitivity, empty or not inside its target.
bool BuildTarget(const DataSetImage& image, const DataSetBuildOptions& options, BuiltTarget& out,
                 std::string& error);

// False (with the reason) for a multi target without parts, of an invalid
// name or one a target or another multi target has, or with a part that
// names no target of the set, twice the same target or a turn that is not
// finite (an axis of length 0 included).
bool CheckMultiTargets(const std::vector<BuiltTarget>& targets, const std::vector<MultiTargetSpec>& multis,
                       std::string& error);

// The pieces of a data set.
std::string DescriptionText(const std::vector<BuiltTarget>& targets, const std::vector<MultiTargetSpec>& multis = {});
std::string TargetInfoText(const std::vector<BuiltTarget>& targets);
std::vector<uint8_t> FeatureFileBytes(const std::vector<BuiltTarget>& targets);
std::vector<uint8_t> KeypointFileBytes(const std::vector<uint16_t>& keypoints);
std::vector<uint8_t> TextureBytes(const BuiltTarget& target, int32_t quality);

struct ArchiveMember
{
    std::string name;
    std::vector<uint8_t> bytes;
};
// The archive's members in the order the readers open them.
std::vector<ArchiveMember> DataSetMembers(const std::vector<BuiltTarget>& targets,
                                          const DataSetBuildOptions& options);
// A ZIP archive of the members (deflated, JPEG images stored; with deflate
// false every member stored); empty on failure.
std::vector<uint8_t> ArchiveBytes(const std::vector<ArchiveMember>& members, bool deflate = true);

// The data sets' signing key: an RSA private key (PKCS#1 v1.5 signatures
// over SHA-256 digests, 256 bytes for a 2,048-bit key). The kit checks them
// with the public key of its key folder ("keys/key1.der" of its data
// folder, DER SubjectPublicKeyInfo).
class DataSetSigner
{
public:
    ~DataSetSigner();
    DataSetSigner(const DataSetSigner&) = delete;
    DataSetSigner& operator=(const DataSetSigner&) = delete;

    // A PEM or DER private key file; null (with the reason) when it cannot
    // be read or is no 2,048-bit RSA key.
    static std::unique_ptr<DataSetSigner> FromKeyFile(const std::string& path, std::string& error);
    // A new 2,048-bit key.
    static std::unique_ptr<DataSetSigner> Generate();

    std::vector<uint8_t> Sign(const uint8_t* data, size_t length) const;
    std::vector<uint8_t> PublicKeyDer() const;
    std::vector<uint8_t> PrivateKeyPem() const;

private:
    explicit DataSetSigner(void* key) : m_Key(key) {}
    void* m_Key;
};

// The bytes with their signature appended; empty when signing failed.
std::vector<uint8_t> SignedBytes(const std::vector<uint8_t>& bytes, const DataSetSigner& signer);

// folder/name.xml and folder/name.dat (each written beside its place and
// renamed into it); false with the reason.
bool WriteDataSet(const std::string& folder, const std::string& name, const std::vector<BuiltTarget>& targets,
                  const DataSetBuildOptions& options, const DataSetSigner& signer, std::string& error);
// The same with multi targets of the targets.
bool WriteDataSet(const std::string& folder, const std::string& name, const std::vector<BuiltTarget>& targets,
                  const std::vector<MultiTargetSpec>& multis, const DataSetBuildOptions& options,
                  const DataSetSigner& signer, std::string& error);

// A target image from a PNG or JPEG file (colour turned grey); false with
// the reason.
bool ReadTargetImage(const std::string& path, DataSetImage& out, std::string& error);
}
