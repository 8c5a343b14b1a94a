// text-database-builder: a text-recognition database as the kit's text
// engine loads it.
//   text-database-builder --out DATABASE.zip (--key KEY | --make-key KEY) [--words LIST]
// Renders the trained characters from DejaVu Sans, Serif and Sans Mono,
// trains one decoder tree per kind ("dejavu_4transmeshr", "dejavu_4trans"),
// writes them with "wordlist.xml" into the archive and signs it. --words
// adds the word list's dictionaries: LIST holds one entry per line (UTF-8;
// a "UTF-8" header line and blank lines are skipped; entries with blanks
// are phrases). --key signs
// with an RSA private key (PEM or DER); --make-key makes a new one and keeps
// it there (readable by its owner only).
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/TextDetection/Engine/Utf8Lines.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace
{
// UTF-8 lines as UTF-16 entries, through the kit's word-list decoding (a
// line that does not decode refuses the file; a CR before the LF is
// dropped).
bool ReadWordList(const std::string& path, std::vector<std::u16string>& entries)
{
    // Regular files only (a stream on a folder throws when read).
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line == "UTF-8")
            continue;
        VRIX::KitWideString entry;
        if (!VRIX::DecodeUtf8Line(reinterpret_cast<const uint8_t*>(line.data()), line.size(), entry))
            return false;
        entries.emplace_back(entry.units(), entry.units() + entry.length());
    }
    return !in.bad();
}

int Usage(const char* why)
{
    std::fprintf(stderr, "text-database-builder: %s\nusage: text-database-builder --out DATABASE.zip (--key KEY | "
                         "--make-key KEY) [--words LIST]\n", why);
    return 2;
}
}

int main(int argc, char** argv)
{
    std::string out, key, madeKey, wordsFile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--out" && hasValue)
            out = argv[++i];
        else if (argument == "--key" && hasValue)
            key = argv[++i];
        else if (argument == "--make-key" && hasValue)
            madeKey = argv[++i];
        else if (argument == "--words" && hasValue)
            wordsFile = argv[++i];
        else
            return Usage(("unknown or incomplete argument " + argument).c_str());
    }
    if (out.empty() || key.empty() == madeKey.empty())
        return Usage("--out and one of --key and --make-key are needed");
    // The word list first: a list that cannot be read stops before training.
    std::vector<std::u16string> entries;
    if (!wordsFile.empty() && !ReadWordList(wordsFile, entries))
    {
        std::fprintf(stderr, "text-database-builder: cannot read the word list %s\n", wordsFile.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
    if (!key.empty())
        signer = orvex::tools::DataSetSigner::FromKeyFile(key, error);
    else if ((signer = orvex::tools::DataSetSigner::Generate()) != nullptr)
    {
        const std::vector<uint8_t> pem = signer->PrivateKeyPem();
        const mode_t previous = ::umask(077);
        const bool kept = !pem.empty() && orvex::ui::WriteFileAtomically(madeKey, pem);
        ::umask(previous);
        if (!kept)
        {
            error = "cannot write the key " + madeKey;
            signer.reset();
        }
    }
    if (signer == nullptr)
    {
        std::fprintf(stderr, "text-database-builder: %s\n", error.empty() ? "no key" : error.c_str());
        return 1;
    }
    std::vector<orvex::textdb::TrainedModel> models;
    orvex::textdb::TrainedModel detector;
    if (!orvex::textdb::TrainDecoderTrees(orvex::textdb::TrainingOptions{}, models, error) ||
        !orvex::textdb::TrainDetectorNetwork(20270102, detector, error))
    {
        std::fprintf(stderr, "text-database-builder: %s\n", error.c_str());
        return 1;
    }
    models.push_back(detector);
    if (!wordsFile.empty())
        for (orvex::textdb::TrainedModel& model : orvex::textdb::WordListModels(entries))
            models.push_back(model);
    const std::vector<uint8_t> bytes = orvex::textdb::DatabaseBytes(models, *signer);
    if (bytes.empty() || !orvex::ui::WriteFileAtomically(out, bytes))
    {
        std::fprintf(stderr, "text-database-builder: cannot write %s\n", out.c_str());
        return 1;
    }
    for (const orvex::textdb::TrainedModel& model : models)
        std::printf("%s: %d leaves, %zu bytes\n", model.name.c_str(), model.leaves, model.bytes.size());
    return 0;
}
