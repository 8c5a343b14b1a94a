#pragma once
#include <cstddef>
#include <cstdint>

// Decoders of PNG and JPEG files held in memory (or behind a read function).
// The bytes come from downloads and bundles: every header is checked (sides
// 1..kMaxDecodedSide, the decoded size in 64 bits) before anything is
// allocated for it, and any fault of the data only marks the decoder failed.
// A decoder is made, used and destroyed inside one call; it shares nothing.
class ImageDecoder
{
public:
    // Copies up to count bytes to destination; returns how many it copied.
    typedef size_t (*ReadFunction)(void* userData, void* destination, size_t count);

    // Largest side a decoded image may have (that of a texture).
    static constexpr int kMaxDecodedSide = 16384;

    ImageDecoder() = default;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;
    virtual ~ImageDecoder() = default;

    // Stores the reader, then reads the header.
    void SetReader(ReadFunction read, void* userData);
    // Reads the in-memory file; null bytes fail the decoder.
    void SetSource(const void* bytes, size_t size);

    // Fills the width and height or fails the decoder.
    virtual void ReadHeader() = 0;
    // Writes the image's rows into destination (rows rowBytes apart) in the
    // texture format; with flipVertically the file's first row is the last
    // one of the destination. Refused formats and rows wider than rowBytes
    // fail the decoder. The destination holds height x rowBytes bytes.
    virtual void Decode(uint8_t* destination, int rowBytes, bool flipVertically, int format) = 0;

    bool HasFailed() const { return m_Failed; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }

    // Up to count bytes from the reader (0 without one); the libraries'
    // source callbacks read through it.
    size_t Read(void* destination, size_t count);
    // The input bytes not yet read, when the source knows them (an
    // in-memory file); SIZE_MAX behind a read function.
    size_t GetKnownBytesLeft() const;

protected:
    // Marks the decoder failed; the size becomes 0 x 0.
    void Fail();
    // Stores the header's size, or fails for a side outside
    // 1..kMaxDecodedSide.
    void SetSize(uint64_t width, uint64_t height);

private:
    static size_t ReadMemory(void* userData, void* destination, size_t count);

    bool m_Failed = false;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    ReadFunction m_Read = nullptr;
    void* m_ReadUserData = nullptr;
    const uint8_t* m_Source = nullptr;
    size_t m_SourceRemaining = 0;
};

struct PngDecoderState;
struct JpegDecoderState;

// PNG through libpng's progressive row reader. Palette, grey, 16-bit and
// interlaced files are expanded to 8-bit RGB(A); a tRNS chunk counts as
// alpha. Critical chunks with a bad CRC fail the decode; ancillary ones are
// skipped.
class PngDecoder : public ImageDecoder
{
public:
    PngDecoder();
    ~PngDecoder() override;
    void ReadHeader() override;
    // RGBA32, ARGB32 and BGRA32.
    void Decode(uint8_t* destination, int rowBytes, bool flipVertically, int format) override;

private:
    void Destroy();
    PngDecoderState* m_State;
};

// JPEG through libjpeg-turbo. A truncated file decodes as far as its data
// goes; a progressive file of more than kMaxScans scans is refused (every
// scan costs a pass over the whole image).
class JpegDecoder : public ImageDecoder
{
public:
    static constexpr int kMaxScans = 1000;

    JpegDecoder();
    ~JpegDecoder() override;
    void ReadHeader() override;
    // RGB24, RGBA32, ARGB32, BGR24 and BGRA32.
    void Decode(uint8_t* destination, int rowBytes, bool flipVertically, int format) override;

private:
    void Destroy();
    JpegDecoderState* m_State;
};
