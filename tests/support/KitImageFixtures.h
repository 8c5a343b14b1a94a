#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Camera frames and image files of known content for the tracking kit's
// tests: bi-planar 4:2:0 frames (W x H luma, then W x H/2 bytes of chroma
// pairs, Cb first for NV12 and Cr first for NV21), PGM, PPM and PNG files,
// and BMP and JPEG readers for the files the kit writes.
namespace orvex::test
{
// Luma (x * 3 + y * 5 + seed) mod 256; Cb (cx * 7 + seed) and Cr
// (cy * 11 + 64 + seed) mod 256 for chroma pair (cx, cy).
uint8_t KitLuma(int x, int y, uint8_t seed = 0);
uint8_t KitCb(int cx, int cy, uint8_t seed = 0);
uint8_t KitCr(int cx, int cy, uint8_t seed = 0);
std::vector<uint8_t> MakeKitFrame(int width, int height, bool nv21, uint8_t seed = 0);
// A frame of one colour: every luma byte y, every pair (u, v) in the
// family's order.
std::vector<uint8_t> MakeFlatKitFrame(int width, int height, bool nv21, uint8_t y, uint8_t u, uint8_t v);
// Copies a packed NV12 frame into planes with row padding.
void CopyKitFrameToPlanes(const std::vector<uint8_t>& frame, int width, int height, uint8_t* luma, size_t lumaStride,
                          uint8_t* chroma, size_t chromaStride);

// "P5" (grey) or "P6" (RGB) file bytes with an optional comment line.
std::string PgmBytes(int width, int height, const std::vector<uint8_t>& pixels, const std::string& comment = "",
                     int maximum = 255);
std::string PpmBytes(int width, int height, const std::vector<uint8_t>& rgb, const std::string& comment = "");

// A baseline JPEG of grey (1 channel) or RGB (3) pixels, quality 95.
std::vector<uint8_t> EncodeJpeg(int width, int height, int channels, const std::vector<uint8_t>& pixels);
// A JPEG file decoded by libjpeg itself (not through the kit or the
// platform): rows packed, top first. False, the image empty, for a file
// that is missing or does not decode whole.
struct DecodedJpeg
{
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};
bool ReadJpegFile(const std::string& path, DecodedJpeg& image);

// A 16-bit single-channel PNG (values in host order).
std::vector<uint8_t> EncodeGrey16Png(int width, int height, const std::vector<uint16_t>& values);
// An 8-bit grey PNG.
std::vector<uint8_t> EncodeGreyPng(int width, int height, const std::vector<uint8_t>& values);

// A recording folder as the kit writes one: NV21 PGM frames
// frame_NNNNN.color.pgm and MetaInfo.xml with the frame rate.
bool WriteKitRecording(const std::string& folder, const std::vector<std::vector<uint8_t>>& nv21Frames, int width,
                       int height, double frameRate);

// A 16-bit bit-field or 24-bit BMP file: size, pixels top row first (16-bit
// words, or B, G, R bytes), the data offset; false for other files.
struct BmpImage
{
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    uint32_t dataOffset = 0;
    std::vector<uint8_t> pixels;  // rows packed, top first
};
bool ReadBmp(const std::string& path, BmpImage& image);
}
