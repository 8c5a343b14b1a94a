// Writes the seeds of the font fuzzer into a folder (run once; the seeds are
// kept in fuzz/corpus/font_read): a static font, a dynamic font embedding the
// small TrueType face of the fixtures, the same with a truncated face, and a
// dynamic font with names and fallbacks but no face, each for the native,
// the byte-swapping and the converting reader.
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/TextRendering/Font.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
bool WriteSeed(const std::string& path, int readerIndex, uint8_t sizeByte, Object& object)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    std::vector<uint8_t> seed = {static_cast<uint8_t>(readerIndex), sizeByte};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && written;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterTextureClasses();
    TextRenderingPrivate::Font::RegisterClassCallbacks();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    {
        orvex::test::FontHolder fixed;
        orvex::test::MakeStaticFont(fixed);
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/static_" + kReaders[r], r, 7, *fixed.font) && ok;
    }
    {
        orvex::test::FontHolder dynamic;
        orvex::test::MakeDynamicFont(dynamic, "", 12, false);
        const std::vector<uint8_t> tiny = orvex::test::MakeTinyTrueType();
        dynamic->GetFontData().assign(tiny.begin(), tiny.end());
        dynamic->GetFontNames() = {"Tiny", "Tiny Bold Italic"};
        dynamic->SetCharacterPadding(1);
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/tiny_face_" + kReaders[r], r, 9, *dynamic.font) && ok;
        dynamic->GetFontData().resize(tiny.size() / 2);
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/truncated_face_" + kReaders[r], r, 250, *dynamic.font) && ok;
        dynamic->GetFontData().clear();
        dynamic->SetFontRenderingMode(2);
        for (int r = 0; r < 3; ++r)
            ok = WriteSeed(folder + "/no_face_" + kReaders[r], r, 0, *dynamic.font) && ok;
    }
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}
