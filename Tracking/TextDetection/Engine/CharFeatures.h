#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"

class TiXmlElement;

namespace VRIX
{
// Base of the character feature extractors: fixed-length float vectors of
// a normalised character image (ink 0 on 255).
class CCharFeature
{
public:
    virtual ~CCharFeature();
    // Settings from an element's attributes; false (logged) for a dimension
    // the extractor cannot produce.
    virtual bool configure(const TiXmlElement* element) = 0;
    // The dimension the caller expects; false (logged) when it cannot be.
    virtual bool setDimension(int32_t n) = 0;
    // Fills dimension floats from the normalised image; info is the image
    // before normalisation (its size is used). False: no vector.
    virtual bool compute(const ByteImage& image, float* out, const ByteImage& info) = 0;
    virtual KitString name() const = 0;
    virtual CCharFeature* clone() const = 0;

    int32_t dimension = 0;
    KitString featureName;
};

// Counts of rising and falling steps between neighbours in blocks.
class CTransitionCounter final : public CCharFeature
{
public:
    // Null (logged) when the image sides are not whole multiples of the
    // block sides, or a size or the direction count (1-4) is out of range.
    static CTransitionCounter* create(int32_t width, int32_t height, int32_t blockW, int32_t blockH,
                                      int32_t directions, int32_t borderValue, const char* name);
    ~CTransitionCounter() override;
    bool configure(const TiXmlElement* element) override;
    bool setDimension(int32_t n) override;
    bool compute(const ByteImage& image, float* out, const ByteImage& info) override;
    KitString name() const override { return featureName; }
    CCharFeature* clone() const override;

    int32_t blockW = 0, blockH = 0, directions = 0, borderValue = 0, computedDimension = 0;
    int32_t blocksAcross = 0, blocksDown = 0, blocks = 0, width = 0, height = 0;

private:
    CTransitionCounter() = default;
};

// Log aspect ratio, 8 x 8 cells of step directions and ink densities (321).
class CAspectMeshHogFeature final : public CCharFeature
{
public:
    static constexpr int32_t kDimension = 321;
    CAspectMeshHogFeature();
    ~CAspectMeshHogFeature() override;
    bool configure(const TiXmlElement* element) override;
    bool setDimension(int32_t n) override;
    // False (logged "invalid input image height(0)") for a reference of
    // height 0, and for a normalised image that is not a multiple of 8 of
    // at least 8 on each side.
    bool compute(const ByteImage& image, float* out, const ByteImage& info) override;
    KitString name() const override { return featureName; }
    CCharFeature* clone() const override;

    int32_t noiseLevel = 0;
};

// Base of the normalisers that bring a character image into a fixed box.
class CImageNormalizer
{
public:
    virtual ~CImageNormalizer();
    virtual ByteImage* normalizeByWarp(const ByteImage& image) = 0;
    virtual bool configure(const TiXmlElement* element) = 0;
    virtual CImageNormalizer* clone() const = 0;
    virtual KitString name() const = 0;

    KitString normalizerName;
};

// Scales the character into the box, keeping at most 1.4 times its short
// side's share when it is elongated.
class CLinearNormalizer final : public CImageNormalizer
{
public:
    CLinearNormalizer();
    ~CLinearNormalizer() override;
    ByteImage* normalizeByWarp(const ByteImage& image) override;
    bool configure(const TiXmlElement* element) override;
    CImageNormalizer* clone() const override;
    // "linear_normalizer_xm_ym_xs_ys_".
    KitString name() const override;
    // Null for an empty image or settings that give no target.
    ByteImage* normalize(const ByteImage& image);
    // Same as configure, from values; false when the target cannot be made.
    bool set(int32_t xmargin, int32_t ymargin, int32_t xsize, int32_t ysize);

    ByteImage* target = nullptr;
    int32_t xmargin = 0, ymargin = 0, xsize = 0, ysize = 0;

private:
    // The box (left, top, right, bottom) of the scaled character.
    void box(int32_t w, int32_t h, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
};
}
