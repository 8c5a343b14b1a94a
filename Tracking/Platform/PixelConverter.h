#pragma once
#include <cstdint>

struct PLStopwatch;

namespace VRIX
{
// Turns one bi-planar 4:2:0 camera frame (luma W x H, then W x H/2 bytes of
// chroma pairs, no padding) into one output image: GRAYSCALE, RGB565 (16-bit
// words, red in the top bits), RGB888 (R, G, B) or the frame's own family, at
// full size or, when both scale factors are exactly 0.5, half size. The
// arithmetic is table look-ups only (precomputed products per byte value and
// a clamp table indexed by the signed sum). Each converter owns its tables;
// one call at a time (the camera's capture queue).
//
// Widths the fast loops do not divide are finished pixel by pixel: a call
// writes exactly the output window and never past it (rows of a packed or
// strided destination as the caller sized it).
class PixelConverter
{
public:
    PixelConverter(uint32_t ownFormat, uint32_t uIndex);
    virtual ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // target, source, W, H, (sx, sy), destination, order flag (bit 0: the
    // third and fourth pixel of every four are exchanged, full size only),
    // margins, bottom-up (colour only), destination stride in pixels (colour
    // only; 0: the output width), and an opaque pointer for the profiling hook.
    // False, writing nothing, for a target this converter does not make.
    virtual bool convert(uint32_t target, const uint8_t* source, int32_t width, int32_t height, const float scale[2],
                         uint8_t* destination, uint32_t order, int32_t marginX, int32_t marginY, uint8_t bottomUp,
                         int32_t stride, void* report = nullptr);
    // The source is this converter's, the target one it makes and the scale
    // exactly (1, 1) or (0.5, 0.5).
    virtual bool canConvert(uint32_t source, uint32_t target, const float scale[2]) const;
    virtual const char* typeName() const = 0;

    // The tables (tests check single entries).
    int16_t redFromV(uint8_t v) const { return m_RedV[v]; }
    int16_t blueFromU(uint8_t u) const { return m_BlueU[u]; }
    int16_t greenFromV(uint8_t v) const { return m_GreenV[v]; }
    int16_t greenFromU(uint8_t u) const { return m_GreenU[u]; }
    int16_t luma(uint8_t y) const { return m_Luma[y]; }
    uint8_t clamp(int32_t sum) const { return m_ClampZero[sum]; }

protected:
    // The formats of the converter's own family besides its own (NV12 for NV21).
    virtual bool makesFamily(uint32_t target) const { return target == m_OwnFormat; }
    virtual void reportTime(void* report);
    PLStopwatch* stopwatch() const { return m_Stopwatch; }

private:
    void familyHalf(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination, bool swap) const;

    uint32_t m_OwnFormat;
    uint32_t m_UIndex;  // which byte of a chroma pair is U
    uint8_t m_Clamp[811];  // sums -276 to 534
    const uint8_t* m_ClampZero;
    int16_t m_RedV[256];
    int16_t m_BlueU[256];
    int16_t m_GreenV[256];
    int16_t m_GreenU[256];
    int16_t m_Luma[256];
    PLStopwatch* m_Stopwatch;
};

class PixelConverterNV12 final : public PixelConverter
{
public:
    PixelConverterNV12();
    const char* typeName() const override { return "PixelConverterNV12"; }
};

class PixelConverterNV21 final : public PixelConverter
{
public:
    PixelConverterNV21();
    const char* typeName() const override { return "PixelConverterNV21"; }

protected:
    bool makesFamily(uint32_t target) const override;
    void reportTime(void* report) override;
};

// The camera layer's factory: NV12 or NV21 sources only, kept only when it
// can make the target at the scale; null otherwise.
PixelConverter* CreatePixelConverter(uint32_t source, uint32_t target, const float scale[2]);
}
