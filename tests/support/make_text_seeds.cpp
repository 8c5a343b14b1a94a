// Writes the seeds of the text engine's harnesses (run by hand:
// make-text-seeds fuzz/corpus): small trained decoder trees (a few
// projection rows, one font and size) as decoder_tree inputs, and
// databases of their parts as text_database inputs; word dictionaries with
// texts as lexicon_model inputs; a word-list database as a word_list_load
// input.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"
#include "tools/TextDatabaseBuilder/WordDecoderModel.h"

namespace
{
bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-text-seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    std::filesystem::create_directories(corpus / "decoder_tree");
    std::filesystem::create_directories(corpus / "text_database");
    std::filesystem::create_directories(corpus / "lexicon_model");
    // Word dictionaries with texts to look up, add and remove.
    {
        const std::vector<uint8_t> model = orvex::textdb::WordDecoderBytes({u"open", u"opening", u"shop", u"coffee", u"o"});
        std::string seed(model.begin(), model.end());
        Write(corpus / "lexicon_model" / "five_words", Bytes(seed + "\n@@\nopen\nCoffee Bar\nshop\nx\n  \nopenin"));
        const std::vector<uint8_t> compound = orvex::textdb::WordDecoderBytes({u"new york", u"new", u"york city"});
        Write(corpus / "lexicon_model" / "compound", std::vector<uint8_t>(compound.begin(), compound.end()));
        // Records whose first letters flag a phrase start ('L') and a part
        // ('D') of the model's phrase.
        const std::vector<uint8_t> phrases = orvex::textdb::WordDecoderBytes({u"lo do", u"lo"});
        const std::string records(phrases.begin(), phrases.end());
        Write(corpus / "lexicon_model" / "phrase_records", Bytes(records + "\n@@\nLo\nDo\nLo\nDx"));
    }
    orvex::textdb::TrainingOptions options;
    options.fonts = {"DejaVuSans.ttf"};
    options.sizes = {22};
    options.turns = {0.0f};
    options.projectionRows = 4;
    options.innerProjectionRows = 2;
    options.spill = 1.0f;
    options.pureLeafSize = 1000;
    std::vector<orvex::textdb::TrainedModel> models;
    std::string error;
    if (!orvex::textdb::TrainDecoderTrees(options, models, error))
    {
        std::fprintf(stderr, "make-text-seeds: %s\n", error.c_str());
        return 1;
    }
    bool ok = true;
    std::string database = orvex::textdb::WordListIndex({models[0].name, models[1].name});
    for (const orvex::textdb::TrainedModel& model : models)
    {
        // The harness's first byte picks the kind: odd for the mesh feature.
        std::vector<uint8_t> tree{static_cast<uint8_t>(model.name.find("meshr") != std::string::npos ? 1 : 0)};
        tree.insert(tree.end(), model.bytes.begin(), model.bytes.end());
        ok = ok && Write(corpus / "decoder_tree" / (model.name + ".tree"), tree);
        database += "\n@@\n" + model.name + "\n" + std::string(model.bytes.begin(), model.bytes.end());
    }
    ok = ok && Write(corpus / "text_database" / "two_trees", Bytes(database));
    orvex::textdb::TrainedModel detector;
    if (!orvex::textdb::TrainDetectorNetwork(20270102, detector, error))
    {
        std::fprintf(stderr, "make-text-seeds: %s\n", error.c_str());
        return 1;
    }
    const std::string withDetector = orvex::textdb::WordListIndex({}, {{"TextDetector", detector.name}}) + "\n@@\n" +
                                     detector.name + "\n" + std::string(detector.bytes.begin(), detector.bytes.end());
    ok = ok && Write(corpus / "text_database" / "line_classifier", Bytes(withDetector));
    // A whole database: detector, both trees and the word lists of the
    // harness's frame with a phrase.
    std::vector<std::pair<std::string, std::string>> sections{{"TextDetector", detector.name}};
    std::string whole;
    for (const orvex::textdb::TrainedModel& words :
         orvex::textdb::WordListModels({u"Fuzzed", u"words", u"42", u"and", u"a second", u"line"}))
    {
        sections.emplace_back(words.section, words.name);
        whole += "\n@@\n" + words.name + "\n" + std::string(words.bytes.begin(), words.bytes.end());
    }
    whole = orvex::textdb::WordListIndex({models[0].name, models[1].name}, sections) + "\n@@\n" + detector.name +
            "\n" + std::string(detector.bytes.begin(), detector.bytes.end()) + whole;
    for (const orvex::textdb::TrainedModel& model : models)
        whole += "\n@@\n" + model.name + "\n" + std::string(model.bytes.begin(), model.bytes.end());
    ok = ok && Write(corpus / "text_database" / "whole_database", Bytes(whole));
    const std::string newer = "<?xml version=\"1.0\"?><VRIXWordListConfig><WordList version=\"3.1\">"
                              "<CharDecoder name=\"a_4trans\"/></WordList></VRIXWordListConfig>";
    ok = ok && Write(corpus / "text_database" / "newer_version", Bytes(newer));
    const std::string unnamed = "<?xml version=\"1.0\"?><VRIXWordListConfig><WordList version=\"2.0\">"
                                "<CharDecoder/><CharDecoder name=\"x_words\"/><TextDetector name=\"td\"/>"
                                "</WordList></VRIXWordListConfig>\n@@\nx_words\nnot a tree";
    ok = ok && Write(corpus / "text_database" / "unknown_kind", Bytes(unnamed));
    // The public word list's load: a word-list database of a word and a
    // phrase for the harness to sign (flag byte 1, filter mode 0).
    {
        std::vector<std::pair<std::string, std::string>> listed;
        std::vector<orvex::tools::ArchiveMember> members{{"wordlist.xml", {}}};
        for (const orvex::textdb::TrainedModel& words : orvex::textdb::WordListModels({u"harbour", u"fish market"}))
        {
            listed.emplace_back(words.section, words.name);
            members.push_back({words.name, words.bytes});
        }
        members[0].bytes = Bytes(orvex::textdb::WordListIndex({}, listed));
        std::vector<uint8_t> seed{1};
        const std::vector<uint8_t> archive = orvex::tools::ArchiveBytes(members);
        seed.insert(seed.end(), archive.begin(), archive.end());
        std::filesystem::create_directories(corpus / "word_list_load");
        ok = ok && !archive.empty() && Write(corpus / "word_list_load" / "signed_text_database", seed);
    }
    return ok ? 0 : 1;
}
