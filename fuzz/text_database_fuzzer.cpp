/*
 * Packs each input into an archive on disk and drives the text database and the text engine with
 * it. The entry point takes the members from Parts, writes the archive to ArchivePath, feeds the
 * listed decoder models to a local decoder, then hands the same open database to TextEngine.
 * Glyphs, text frame, path and engine are made once per process and reused, so what an input loads
 * into the engine has to be unloaded before the next one. A broken expectation ends the process
 * through __builtin_trap.
 */
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/CharDecoderImpl.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/GlyphRendering.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

// A text-recognition database made from the input's parts, separated by a
// line "@@": the first is "wordlist.xml", each later one a model file named
// by its first line. The archive is opened through the database, its
// version checked, every character decoder it lists read and loaded, and
// three rendered glyphs classified with what loaded; then the whole archive
// goes through the text engine's load (detector, character decoders, word
// and compound dictionaries) and, when it loads, one recognition of a frame
// of rendered text, before the stages are unloaded again.
namespace
{
const char kSeparator[] = "\n@@\n";

// Returns at most eight members; text after the eighth part is dropped. Because start may equal
// input.size(), empty input still gives one empty wordlist.xml, and input that ends in a separator
// gives a last, empty member called "unnamed".
std::vector<orvex::tools::ArchiveMember> Parts(const uint8_t* data, size_t size)
{
    std::vector<orvex::tools::ArchiveMember> members;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int index = 0; start <= input.size() && index < 8; ++index)
    {
        size_t end = input.find(kSeparator, start);
        if (end == std::string::npos)
            end = input.size();
        std::string part = input.substr(start, end - start);
        orvex::tools::ArchiveMember member;
        if (index == 0)
            member.name = "wordlist.xml";
        else
        {
            const size_t line = part.find('\n');
            // Without a newline, line is npos, so the name is cut at 64 characters and the content
            // becomes empty. "ab\ncd" gives the name ab and the bytes cd. The name must be taken
            // before part is overwritten.
            member.name = part.substr(0, std::min<size_t>(line, 64));
            part = line == std::string::npos ? std::string() : part.substr(line + 1);
        }
        if (member.name.empty())
            member.name = "unnamed";
        member.bytes.assign(part.begin(), part.end());
        members.push_back(std::move(member));
        // sizeof counts the terminating zero, so this skips the four separator characters. After
        // the last part it moves start past input.size(), which ends the loop.
        start = end + sizeof(kSeparator) - 1;
    }
    return members;
}

// Rendered on first use and kept. A failed rendering traps, so the three fonts must be available
// wherever this runs.
const std::vector<VRIX::ByteImage>& Glyphs()
{
    static const std::vector<VRIX::ByteImage> glyphs = [] {
        std::vector<VRIX::ByteImage> out;
        const struct
        {
            char16_t c;
            const char* font;
            int size;
        } cells[] = {{u'a', "DejaVuSans.ttf", 24}, {u'7', "DejaVuSerif.ttf", 31}, {u'W', "DejaVuSansMono.ttf", 18}};
        for (const auto& cell : cells)
        {
            orvex::textdb::CellImage rendered;
            if (!orvex::textdb::RenderCell(cell.c, cell.font, cell.size, 0, 0, 0, 1, rendered))
                __builtin_trap();
            VRIX::ByteImage image;
            orvex::textdb::ToByteImage(rendered, image);
            out.push_back(image);
        }
        return out;
    }();
    return glyphs;
}

// Two dark lines of text on a light ground, 320 x 120.
const VRIX::ByteImage& TextFrame()
{
    static const VRIX::ByteImage frame = [] {
        VRIX::ByteImage out;
        VRIX::ByteImage::create(out, 320, 120);
        out.fill(200);
        const char16_t* lines[] = {u"Fuzzed words 42", u"and a second line"};
        for (int i = 0; i < 2; ++i)
        {
            orvex::textdb::RenderOptions options;
            options.fontPath = orvex::textdb::DejaVuFont("DejaVuSans.ttf");
            options.pixelSize = 26;
            orvex::textdb::RenderedText text;
            if (!orvex::textdb::RenderText(lines[i], options, text))
                __builtin_trap();
            for (int32_t y = 0; y < text.height && 8 + 55 * i + y < out.height; ++y)
                for (int32_t x = 0; x < text.width && 8 + x < out.width; ++x)
                    out.row(8 + 55 * i + y)[8 + x] = static_cast<uint8_t>(20 + text.pixels[static_cast<size_t>(y) * text.width + x] * 180 / 255);
        }
        return out;
    }();
    return frame;
}

// Below TMPDIR (a seed replay's private folder), named per process.
const std::string& ArchivePath()
{
    static const std::string path = [] {
        static std::string made =
            (std::filesystem::temp_directory_path() / ("text_database_fuzzer-" + std::to_string(getpid()) + ".zip"))
                .string();
        // The handler uses made, not path: made is complete before the registration and so
        // outlives the handler, while path is finished after it and is destroyed first.
        std::atexit([] { std::remove(made.c_str()); });
        return made;
    }();
    return path;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    const std::vector<uint8_t> archive = orvex::tools::ArchiveBytes(Parts(data, size));
    if (archive.empty())
        return 0;
    if (FILE* f = std::fopen(ArchivePath().c_str(), "wb"))
    {
        // The file must be closed before the database opens it, or buffered bytes could still be
        // missing from the disk.
        std::fwrite(archive.data(), 1, archive.size(), f);
        std::fclose(f);
    }
    TextDatabase database;
    TextDatabase::open(database, StoragePath(ArchivePath().c_str(), kStorageFull));
    CharDecoderImpl decoder;
    // The version decides only whether the local decoder gets models; the engine's load below is
    // tried either way.
    if (TextDatabase::checkVersion(database))
    {
        const KitVector<KitString> names = TextDatabase::modelNames(database, kSectionCharDecoder);
        for (const KitString& name : names)
        {
            const SmartPtr<KitMemoryBuffer> model = TextDatabase::readFile(database, name);
            if (model)
                decoder.load(name, model->data(), model->size());
        }
    }
    static const bool engine = TextEngine::create();
    if (!engine)
        __builtin_trap();
    if (TextEngine::loadDatabase(database))
    {
        const ByteImage& frame = TextFrame();
        KitVector<RecognizedWord>* words = TextEngine::recognize(frame.pixels(), frame.width, frame.height, frame.stride);
        for (const RecognizedWord& w : *words)
            if (w.letters.empty() || (w.tag != 1 && w.tag != 2))
                __builtin_trap();
        TextEngine::releaseWords(words);
        // The engine outlives this call, so a database left loaded here would carry over into the
        // next input.
        if (!TextEngine::unloadStages() || TextEngine::databaseLoaded())
            __builtin_trap();
    }
    TextDatabase::close(database);
    const LineMetrics line{48, 14, 38, 2, 24};
    // Runs even when no model was loaded, so classify also meets an empty decoder.
    for (const ByteImage& glyph : Glyphs())
    {
        CharCandidates candidates;
        candidates.height = glyph.height;
        candidates.bottom = glyph.height - 1;
        ShapeRecord shape;
        decoder.classify(glyph, line, shape, candidates);
        // Values and labels are parallel lists, one label for each value.
        if (candidates.values.size() != candidates.labels.size())
            __builtin_trap();
    }
    return 0;
}
