// The text engine's front end over its four stages.
#include "Tracking/TextDetection/Detector/TextEngine.h"

#include <cstring>
#include <new>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/LineRecognizer.h"
#include "Tracking/TextClassification/StageRegistry.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "Tracking/TextDetection/Detector/TextDetector.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"

namespace VRIX
{
namespace
{
// The one engine of the process (see the header for its threads).
struct EngineState
{
    TextDetector* detector = nullptr;
    LineRecognizer* lines = nullptr;
    WordRecognizer* words = nullptr;
    CompoundDictionary* compounds = nullptr;
    StageRegistry* registry = nullptr;
    // Set by create once the four stages and the registry exist. loaded becomes true only after a
    // whole database went in, so it implies exists.
    bool exists = false;
    bool loaded = false;
};

EngineState& Engine()
{
    static EngineState state;
    return state;
}

// The keys must stay contiguous, because UnloadAll and unloadStages walk from the first to the
// last.
enum StageKey : int32_t
{
    kDetectorStage = 0,
    kLineStage = 1,
    kWordStage = 2,
    kCompoundStage = 3,
};

bool LoadFile(TextDatabase& package, const KitString& name, int32_t key)
{
    // The pointer holds the file's bytes until loadStage has returned; a null one counts as a
    // failed load.
    const SmartPtr<KitMemoryBuffer> file = TextDatabase::readFile(package, name);
    return file && Engine().registry->loadStage(key, file->data(), file->size(), name.c_str());
}

void UnloadAll()
{
    for (int32_t key = kDetectorStage; key <= kCompoundStage; ++key)
        Engine().registry->unloadStage(key);
}
}

bool TextEngine::create()
{
    EngineState& e = Engine();
    if (e.exists)
        return true;
    e.detector = TextDetector::create();
    e.lines = new (std::nothrow) LineRecognizer();
    // The derived class is made because its load goes through loadWithOptions; a plain
    // WordRecognizer would load without setting the decoder options.
    e.words = EngineWordRecognizer::create();
    e.compounds = new (std::nothrow) CompoundDictionary();
    if (e.detector == nullptr || e.lines == nullptr || e.words == nullptr || e.compounds == nullptr)
    {
        // destroy copes with a partly built engine, since deleting a null pointer does nothing.
        destroy();
        return false;
    }
    e.words->mode = 1;
    e.registry = new (std::nothrow) StageRegistry(e.detector, e.lines, e.words, e.compounds);
    if (e.registry == nullptr)
    {
        destroy();
        return false;
    }
    e.exists = true;
    return true;
}

void TextEngine::destroy()
{
    EngineState& e = Engine();
    delete e.detector;
    delete e.lines;
    delete e.words;
    delete e.compounds;
    delete e.registry;
    // Nulls the pointers and both flags, so a second destroy deletes nothing and create can build
    // afresh. Stage pointers handed out earlier by the accessors dangle from here on.
    e = EngineState{};
}

bool TextEngine::exists()
{
    return Engine().exists;
}

bool TextEngine::databaseLoaded()
{
    return Engine().loaded;
}

bool TextEngine::loadDatabase(TextDatabase& package)
{
    EngineState& e = Engine();
    if (!e.exists || e.loaded || !TextDatabase::checkVersion(package))
        return false;
    // Only the first detector model is used, while each character decoder and dictionary below is
    // loaded in turn. A section without models is no failure.
    const KitVector<KitString> detectors = TextDatabase::modelNames(package, kSectionTextDetector);
    if (!detectors.empty() && !LoadFile(package, detectors[0], kDetectorStage))
    {
        // A failure part way unloads the stages already filled and leaves loaded false, so a load
        // can be tried again.
        UnloadAll();
        return false;
    }
    const KitVector<KitString> decoders = TextDatabase::modelNames(package, kSectionCharDecoder);
    for (const KitString& name : decoders)
        if (!LoadFile(package, name, kLineStage))
        {
            UnloadAll();
            return false;
        }
    const KitVector<KitString> dictionaries = TextDatabase::modelNames(package, kSectionWordDecoder);
    for (const KitString& name : dictionaries)
    {
        // The name decides the stage, case included: one containing "compound" goes to the
        // compound dictionary, any other to the word recogniser.
        const bool compound = std::strstr(name.c_str(), "compound") != nullptr;
        if (!LoadFile(package, name, compound ? kCompoundStage : kWordStage))
        {
            UnloadAll();
            return false;
        }
    }
    e.loaded = true;
    return true;
}

bool TextEngine::unloadStages()
{
    EngineState& e = Engine();
    if (e.registry == nullptr)
        return false;
    bool any = false;
    // The call stands left of the ||, so each stage is unloaded even when an earlier one has
    // already returned true.
    for (int32_t key = kDetectorStage; key <= kCompoundStage; ++key)
        any = e.registry->unloadStage(key) || any;
    if (any)
        e.loaded = false;
    return any;
}

int32_t TextEngine::setMode(int32_t mode)
{
    if (Engine().words == nullptr)
        return 0;
    Engine().words->mode = mode;
    return 1;
}

KitVector<RecognizedWord>* TextEngine::recognize(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    // Refused input gives an empty list, so null means only that this allocation failed. The
    // caller gives the list back through releaseWords.
    auto* out = new (std::nothrow) KitVector<RecognizedWord>();
    EngineState& e = Engine();
    if (out == nullptr || !e.exists || !e.loaded || pixels == nullptr || width <= 0 || height <= 0 || stride < width)
        return out;
    ByteImage image;
    if (!ByteImage::create(image, width, height))
        return out;
    // Copied row by row since the source stride may exceed the width. The offset is computed in 64
    // bits: row 50000 at stride 50000 begins at 2500000000, beyond int32_t.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.row(y), pixels + static_cast<int64_t>(y) * stride, static_cast<size_t>(width));
    KitVector<TextLineGroup*> groups;
    e.detector->detect(image, groups);
    for (TextLineGroup* group : groups)
    {
        KitVector<WordRecord> words;
        for (TextLine* line : group->lines)
        {
            // readWords works on the lattice that readLine has just built, so the two calls must
            // stay paired line by line. A result of 0 means a lattice without anchors, and nothing
            // is taken from it.
            e.lines->readLine(*line);
            KitVector<WordRecord> records;
            if (e.words->readWords(*line, *e.lines, records) != 0)
                for (const WordRecord& r : records)
                    words.pushBack(r);
        }
        // Called once per group, after its last line, so it gets the words of all the group's
        // lines together and none from another group.
        e.compounds->mergePhrases(words);
        for (const WordRecord& w : words)
        {
            const KitWideString text = w.text();
            if (text.empty())
                continue;
            RecognizedWord word;
            std::memcpy(word.quad, w.quad(), sizeof word.quad);
            std::memcpy(word.corners, w.box(), sizeof word.corners);
            const auto points = w.points();
            for (uint64_t i = 0; i < text.length(); ++i)
            {
                RecognizedWord::Letter letter;
                letter.code = text.units()[i];
                // There may be fewer points than letters; a letter beyond them keeps its default
                // first and last.
                if (i < points.size())
                {
                    letter.first = static_cast<float>(points[i].first);
                    letter.last = static_cast<float>(points[i].second);
                }
                word.letters.pushBack(letter);
            }
            const ByteImage& glyph = w.glyph();
            if (!glyph.empty())
                word.labelImage.copyFrom(glyph.pixels(), KitSize{glyph.width, glyph.height},
                                         KitSize{glyph.stride, glyph.height}, 16);
            word.tag = w.value();
            out->pushBack(word);
        }
    }
    // The lattice of the last line goes now, not with the next recognition.
    e.lines->resetLattice();
    DestroyGroups(groups);
    return out;
}

void TextEngine::releaseWords(KitVector<RecognizedWord>* words)
{
    delete words;
}

TextDetector* TextEngine::detector()
{
    return Engine().detector;
}

LineRecognizer* TextEngine::lineRecognizer()
{
    return Engine().lines;
}

WordRecognizer* TextEngine::wordRecognizer()
{
    return Engine().words;
}

CompoundDictionary* TextEngine::compoundDictionary()
{
    return Engine().compounds;
}

// Needs an engine made by create, else loadDatabase refuses. The database is held only during the
// load and is closed after a failure too.
bool loadPackage(const StoragePath& path)
{
    TextDatabase database;
    TextDatabase::open(database, path);
    const bool loaded = TextEngine::loadDatabase(database);
    TextDatabase::close(database);
    return loaded;
}
}
