#pragma once
// The text-recognition engine's front end: the process-wide four stages
// (detector, line recogniser, word recogniser, compound dictionary) behind
// their registry, a database package loaded into them, and the words of a
// grey image.
//
// Threads: create, destroy, loadDatabase and unloadStages run on the
// application thread while the text tracker is stopped; recognize runs on
// the text-recognition node's worker. The engine state has no lock: the
// tracker's stop guard keeps the two apart (the detector may run block
// workers of its own inside one recognition).
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class StoragePath;
struct TextDatabase;
class TextDetector;
class LineRecognizer;
class WordRecognizer;
class CompoundDictionary;
class StageRegistry;

// One recognised word as the text node takes it.
struct RecognizedWord
{
    struct Letter
    {
        int32_t code = 0;
        float first = 0;  // the letter's first and last column in labelImage
        float last = 0;
    };
    int32_t quad[8] = {};     // TL, TR, BR, BL of the word's line
    int32_t corners[8] = {};  // the word's own box, same order
    KitVector<Letter> letters;
    // Label k on the pixels of letter k, 0 elsewhere (stride = width).
    ImageBufferOf<uint8_t> labelImage;
    int32_t tag = 0;  // 1 a dictionary word, 2 a free reading
};

namespace TextEngine
{
bool create();
void destroy();
bool exists();
bool databaseLoaded();
// The package's models into the stages; false (no stage loaded) when a
// model is missing or refused, when the version check fails, without an
// engine, or when a database is loaded already.
bool loadDatabase(TextDatabase& package);
// The stages unloaded; true when one of them reported it.
bool unloadStages();
// 1 when the word recogniser took the mode, else 0.
int32_t setMode(int32_t mode);
// The words of a grey image (rows stride bytes apart); a new list for
// releaseWords. Empty without an engine or database.
KitVector<RecognizedWord>* recognize(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
void releaseWords(KitVector<RecognizedWord>* words);

// The stages, for the word lists and tests (null without an engine).
TextDetector* detector();
LineRecognizer* lineRecognizer();
WordRecognizer* wordRecognizer();
CompoundDictionary* compoundDictionary();
}

// The package at path opened as a text database, loaded into the engine and
// closed again.
bool loadPackage(const StoragePath& path);
}
