#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextClassification/CompoundDictionary.h"
#include "Tracking/TextClassification/WordRecognizer.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

// Word-list bytes and, after a line "@@", filter-list bytes: the first are
// read as a word-list file into an engine holding a small database (its
// run-time words reset afterwards), the second loaded into a filter list;
// every word the filter then holds is checked against the engine's lists
// and passed through the filter's three modes.
namespace
{
const char kSeparator[] = "\n@@\n";

// Below TMPDIR (a seed replay's private folder), named per process.
std::string TempPath(const char* stem)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(getpid()))).string();
    return path;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    if (FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

bool LoadEngine()
{
    std::vector<orvex::tools::ArchiveMember> members;
    const std::vector<orvex::textdb::TrainedModel> models = orvex::textdb::WordListModels({u"paris", u"new york"});
    std::vector<std::pair<std::string, std::string>> sections;
    for (const orvex::textdb::TrainedModel& m : models)
    {
        sections.emplace_back(m.section, m.name);
        members.push_back({m.name, m.bytes});
    }
    const std::string index = orvex::textdb::WordListIndex({}, sections);
    members.push_back({"wordlist.xml", std::vector<uint8_t>(index.begin(), index.end())});
    const std::vector<uint8_t> archive = orvex::tools::ArchiveBytes(members);
    const std::string path = TempPath("word_list_files_fuzzer.zip");
    WriteFile(path, std::string(archive.begin(), archive.end()));
    const bool loaded = VRIX::TextEngine::create() && VRIX::loadPackage(VRIX::StoragePath(path.c_str(), VRIX::kStorageFull));
    std::remove(path.c_str());
    return loaded;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    static const bool loaded = LoadEngine();
    if (!loaded)
        __builtin_trap();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(kSeparator);
    const std::string words = input.substr(0, split);
    const std::string filterBytes = split == std::string::npos ? std::string() : input.substr(split + sizeof kSeparator - 1);
    static const std::string wordsPath = TempPath("word_list_files_fuzzer-words");
    static const std::string filterPath = TempPath("word_list_files_fuzzer-filter");
    static const bool cleanup = [] {
        std::atexit([] {
            std::remove(wordsPath.c_str());
            std::remove(filterPath.c_str());
        });
        return true;
    }();
    (void)cleanup;
    WriteFile(wordsPath, words);
    WriteFile(filterPath, filterBytes);
    const int32_t before = EngineWordLists::wordCount();
    const int32_t count = EngineWordLists::addWordsFromFile(StoragePath(wordsPath.c_str(), kStorageFull));
    if (count != 0 && (count < before || count > EngineWordLists::kMaxWords))
        __builtin_trap();
    WordFilterList filter;
    filter.loadFile(StoragePath(filterPath.c_str(), kStorageFull));
    if (filter.count() > WordFilterList::kMaxWords)
        __builtin_trap();
    for (int32_t i = 0; i < filter.count() && i < 64; ++i)
    {
        const KitWideString* word = filter.wordAt(i);
        if (word == nullptr || !filter.contains(*word))
            __builtin_trap();
        EngineWordLists::containsWord(*word);
        for (const int32_t mode : {kWordFilterNone, kWordFilterBlackList, kWordFilterWhiteList})
        {
            filter.setMode(mode);
            if (filter.passes(*word) != (mode != kWordFilterBlackList))
                __builtin_trap();
        }
    }
    // The next input starts from the loaded words again.
    TextEngine::wordRecognizer()->resetWords();
    TextEngine::compoundDictionary()->reset();
    return 0;
}
