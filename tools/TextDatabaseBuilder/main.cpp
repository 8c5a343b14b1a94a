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
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace
{
// UTF-8 lines as UTF-16 entries (code points beyond the 16-bit range and
// malformed sequences refuse the file).
bool ReadWordList(const std::string& path, std::vector<std::u16string>& entries)
{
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
        std::u16string entry;
        for (size_t i = 0; i < line.size();)
        {
            const uint8_t b = static_cast<uint8_t>(line[i]);
            const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : -1;
            if (extra < 0 || i + static_cast<size_t>(extra) >= line.size() + (extra == 0 ? 1 : 0))
                return false;
            uint32_t code = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : (b & 0x0Fu);
            for (int k = 1; k <= extra; ++k)
            {
                const uint8_t c = static_cast<uint8_t>(line[i + static_cast<size_t>(k)]);
                if ((c & 0xC0) != 0x80)
                    return false;
                code = (code << 6) | (c & 0x3Fu);
            }
            entry += static_cast<char16_t>(code);
            i += static_cast<size_t>(extra) + 1;
        }
        entries.push_back(entry);
    }
    return true;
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
    {
        std::vector<std::u16string> entries;
        if (!ReadWordList(wordsFile, entries))
        {
            std::fprintf(stderr, "text-database-builder: cannot read the word list %s\n", wordsFile.c_str());
            return 1;
        }
        for (orvex::textdb::TrainedModel& model : orvex::textdb::WordListModels(entries))
            models.push_back(model);
    }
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
