// Writes the seeds of the font fuzzer into a folder (run once; the seeds are
// kept in fuzz/corpus/font_read): a static font, a dynamic font embedding the
// small TrueType face of the fixtures, the same with a truncated face, and a
// dynamic font with names and fallbacks but no face, each for the native,
// the byte-swapping and the converting reader. Given a second folder, the
// seeds of the text components' fuzzer too (fuzz/corpus/text_components_read):
// a text mesh and a pixel-correct and a scaled GUI text, active, per reader.
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/FontFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
bool WriteSeedWithHeader(const std::string& path, int readerIndex, std::vector<uint8_t> seed, Object& object)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && written;
}

bool WriteSeed(const std::string& path, int readerIndex, uint8_t sizeByte, Object& object)
{
    return WriteSeedWithHeader(path, readerIndex, {static_cast<uint8_t>(readerIndex), sizeByte}, object);
}

// Byte 0 of the components' fuzzer: the class, the reader, active.
bool WriteComponentSeed(const std::string& path, int readerIndex, bool guiText, Object& object)
{
    const uint8_t header = static_cast<uint8_t>((guiText ? 1 : 0) | readerIndex << 1 | 8);
    return WriteSeedWithHeader(path, readerIndex, {header}, object);
}

bool WriteComponentSeeds(const std::string& folder)
{
    using namespace TextRenderingPrivate;
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    TextMesh* mesh = static_cast<TextMesh*>(Object::Produce(TextMesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->Reset();
    mesh->m_Text = "AB\tC\nDE <b>A</b>";
    mesh->m_CharacterSize = 2.0f;
    mesh->m_Anchor = 4;
    mesh->m_Alignment = 1;
    GUIText* text = static_cast<GUIText*>(Object::Produce(GUIText::kClassID, 0, kMemBaseObject, kCreateDefault));
    text->Reset();
    text->m_Text = "ABC\nDA";
    text->m_Alignment = 2;
    text->m_Anchor = 8;
    text->m_PixelOffset = Vector2f(3.0f, -2.0f);
    for (int r = 0; r < 3; ++r)
    {
        ok = WriteComponentSeed(folder + "/text_mesh_" + kReaders[r], r, false, *mesh) && ok;
        text->m_PixelCorrect = true;
        ok = WriteComponentSeed(folder + "/gui_text_pixel_" + kReaders[r], r, true, *text) && ok;
        text->m_PixelCorrect = false;
        ok = WriteComponentSeed(folder + "/gui_text_scaled_" + kReaders[r], r, true, *text) && ok;
    }
    DestroySingleObject(mesh);
    DestroySingleObject(text);
    return ok;
}
}

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s <folder> [<text components folder>]\n", argv[0]);
        return 2;
    }
    RegisterMeshClasses();
    RegisterTextureClasses();
    RegisterTextRenderingClasses();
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
    if (argc == 3)
        ok = WriteComponentSeeds(argv[2]) && ok;
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}
