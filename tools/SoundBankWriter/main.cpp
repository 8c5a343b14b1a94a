// sound-bank-writer --out BANK [--float] SOUND...: writes a sound bank whose
// sub-sounds are the given WAV files (or banks, every sub-sound), in order,
// as 16-bit PCM or, with --float, 32-bit float.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/FMOD/SoundData.h"

namespace
{
bool ReadFile(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    uint8_t chunk[65536];
    size_t n;
    // The bytes are appended to whatever the vector holds, and only the n bytes just read are
    // taken, so a short last chunk adds no stale data.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}
}

int main(int argc, char** argv)
{
    const char* out = nullptr;
    bool useFloat = false;
    std::vector<const char*> inputs;
    for (int i = 1; i < argc; ++i)
    {
        // A trailing "--out" with no value after it lands among the inputs; unless an earlier one
        // set the path, out stays null and the usage text is printed.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--float") == 0)
            useFloat = true;
        else
            inputs.push_back(argv[i]);
    }
    if (out == nullptr || inputs.empty())
    {
        std::fprintf(stderr, "usage: sound-bank-writer --out BANK [--float] SOUND...\n");
        return 2;
    }
    std::vector<FMOD::data::BankEntry> entries;
    for (const char* input : inputs)
    {
        std::vector<uint8_t> bytes;
        if (!ReadFile(input, bytes))
        {
            std::fprintf(stderr, "sound-bank-writer: cannot read %s\n", input);
            return 1;
        }
        // One element is made ready because DecodeWav fills a single sound. DecodeBank is tried
        // only when that fails, and it gets the whole vector since a bank may hold several.
        std::vector<FMOD::data::DecodedSound> sounds(1);
        if (FMOD::data::DecodeWav(bytes.data(), bytes.size(), sounds[0]) != FMOD::data::Result::kOk &&
            FMOD::data::DecodeBank(bytes.data(), bytes.size(), sounds) != FMOD::data::Result::kOk)
        {
            std::fprintf(stderr, "sound-bank-writer: %s is neither a WAV file nor a sound bank\n", input);
            return 1;
        }
        for (FMOD::data::DecodedSound& s : sounds)
        {
            FMOD::data::BankEntry e;
            e.format = useFloat ? 5 : 2;
            e.channels = s.channels;
            e.rate = s.rate;
            // The samples are moved, not copied, so s must not be read for them afterwards; sounds
            // is dropped at the end of this input anyway.
            e.samples = std::move(s.samples);
            e.loopStart = s.loopStart;
            e.loopEnd = s.loopEnd;
            entries.push_back(std::move(e));
        }
    }
    // Encoding waits until every input has been decoded and the output is opened only after that,
    // so an unreadable input leaves an existing output file untouched.
    const std::vector<uint8_t> bank = FMOD::data::EncodeBank(entries);
    FILE* f = std::fopen(out, "wb");
    // The result of fclose counts too: buffered bytes may reach the disk only then, and a full
    // disk can show up there first.
    if (f == nullptr || std::fwrite(bank.data(), 1, bank.size(), f) != bank.size() || std::fclose(f) != 0)
    {
        std::fprintf(stderr, "sound-bank-writer: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
