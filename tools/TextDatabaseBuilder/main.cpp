// text-database-builder: a text-recognition database as the kit's text
// engine loads it.
//   text-database-builder --out DATABASE.zip (--key KEY | --make-key KEY)
// Renders the trained characters from DejaVu Sans, Serif and Sans Mono,
// trains one decoder tree per kind ("dejavu_4transmeshr", "dejavu_4trans"),
// writes them with "wordlist.xml" into the archive and signs it. --key signs
// with an RSA private key (PEM or DER); --make-key makes a new one and keeps
// it there (readable by its owner only).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace
{
int Usage(const char* why)
{
    std::fprintf(stderr, "text-database-builder: %s\nusage: text-database-builder --out DATABASE.zip (--key KEY | "
                         "--make-key KEY)\n", why);
    return 2;
}
}

int main(int argc, char** argv)
{
    std::string out, key, madeKey;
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
