#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "fuzz/KitFuzzing.h"

// A word-list file from bytes through WordList::loadWordList (a signed
// text-recognition database into the engine), then used as
// the application uses the list: words and filter words added, looked up and
// read back, the tracker started and stopped, the lists unloaded. Input: a
// flag byte (bit 0: the harness signs the file as a signed archive, every
// byte of it, with the key it installed, so the text tracker's load is
// reached; else the file's own last 256 bytes must pass, which they do not),
// then the file's bytes.
namespace
{
void RemoveWordListFile();

struct WordListHarness
{
    WordListHarness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        key = InstallFuzzDataSetKey();

        file = "/tmp/vrix-wordlist-fuzz-" + std::to_string(::getpid()) + ".zip";
        std::atexit(&RemoveWordListFile);

        // The text node's class, as the kit's start-up installs it.
        VRIX::InstallTextDetectionHooks();
        tracker = InitFuzzTracker<VRIX::TextTracker>();
    }

    // The signature the kit checks: over every byte of the archive.
    std::vector<uint8_t> sign(const std::vector<uint8_t>& bytes) const
    {
        std::vector<uint8_t> signature(256);
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) <= 0 ||
            EVP_DigestSign(context, signature.data(), &length, bytes.data(), bytes.size()) <= 0 ||
            length != 256)
            __builtin_trap();
        EVP_MD_CTX_free(context);
        return signature;
    }

    void write(const std::vector<uint8_t>& bytes) const
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr)
            __builtin_trap();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            __builtin_trap();
        std::fclose(out);
    }

    EVP_PKEY* key = nullptr;
    std::string file;
    VRIX::TextTracker* tracker = nullptr;
};

WordListHarness& GetWordListHarness()
{
    static WordListHarness* harness = new WordListHarness();
    return *harness;
}

void RemoveWordListFile()
{
    std::remove(GetWordListHarness().file.c_str());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < 1)
        return 0;
    WordListHarness& harness = GetWordListHarness();
    const bool signedByHarness = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (signedByHarness)
    {
        const std::vector<uint8_t> signature = harness.sign(bytes);
        bytes.insert(bytes.end(), signature.begin(), signature.end());
    }
    harness.write(bytes);

    TextTracker& tracker = *harness.tracker;
    WordList& words = tracker.getWordList();
    auto* impl = TypeCast<TextDetection::TextTrackerBridge>(tracker.bridge())->tracker();
    const bool loaded = words.loadWordList(harness.file.c_str(), 2);
    // Only a file signed with the installed key reaches the tracker, and a
    // list that loaded is the one the tracker holds.
    if ((loaded && !signedByHarness) || (loaded && !impl->wordList().loaded()))
        __builtin_trap();

    // The file's first bytes as words, capitals and all.
    const size_t taken = size - 1 < 24 ? size - 1 : 24;
    std::u16string word;
    for (size_t i = 0; i < taken; ++i)
        word.push_back(static_cast<char16_t>(data[1 + i] == 0 ? u'a' : data[1 + i]));
    const bool added = words.addWordU(word.c_str());
    if (added && !words.containsWordU(word.c_str()))
        __builtin_trap();
    words.addWordToFilterListU(word.c_str());
    words.setFilterMode(data[0] >> 1);
    for (int32_t i = 0; i < words.getFilterListWordCount(); ++i)
        if (words.getFilterListWordU(i) == nullptr)
            __builtin_trap();
    if (tracker.start())
        tracker.stop();
    words.removeWordU(word.c_str());
    words.clearFilterList();
    words.unloadAllLists();
    return 0;
}
