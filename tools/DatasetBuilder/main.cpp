// dataset-builder: a signed tracking data set from target images.
//   dataset-builder --out FOLDER --name NAME (--key KEY | --make-key KEY)
//                   [--public-key KEY1.DER] --target IMAGE WIDTH [--target ...]
// writes FOLDER/NAME.xml and FOLDER/NAME.dat. IMAGE is a PNG or JPEG file,
// WIDTH its printed width (the target's name is the file's name without its
// folder and extension). --key signs with an RSA private key (PEM or DER);
// --make-key makes a new one and keeps it there (readable by its owner
// only); --public-key writes the key the kit checks data sets with, as its
// key folder holds it ("keys/key1.der" of the kit's data folder).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
int Usage(const char* message)
{
    std::fprintf(stderr, "dataset-builder: %s\n", message);
    std::fprintf(stderr,
                 "usage: dataset-builder --out FOLDER --name NAME (--key KEY | --make-key KEY) "
                 "[--public-key KEY1.DER] --target IMAGE WIDTH [--target IMAGE WIDTH ...]\n");
    return 2;
}

std::string StemOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
}

int main(int argc, char** argv)
{
    std::string out, name, key, madeKey, publicKey;
    std::vector<std::pair<std::string, std::string>> targets;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--out" && hasValue)
            out = argv[++i];
        else if (argument == "--name" && hasValue)
            name = argv[++i];
        else if (argument == "--key" && hasValue)
            key = argv[++i];
        else if (argument == "--make-key" && hasValue)
            madeKey = argv[++i];
        else if (argument == "--public-key" && hasValue)
            publicKey = argv[++i];
        else if (argument == "--target" && i + 2 < argc)
        {
            targets.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        }
        else
            return Usage(("unknown or incomplete argument " + argument).c_str());
    }
    if (out.empty() || name.empty() || targets.empty() || key.empty() == madeKey.empty())
        return Usage("--out, --name, one of --key and --make-key, and a --target are needed");

    std::string error;
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
    if (!key.empty())
        signer = orvex::tools::DataSetSigner::FromKeyFile(key, error);
    else if ((signer = orvex::tools::DataSetSigner::Generate()) != nullptr)
    {
        // The private key is the owner's alone.
        const std::vector<uint8_t> pem = signer->PrivateKeyPem();
        const mode_t previous = ::umask(077);
        const bool kept = !pem.empty() && orvex::ui::WriteFileAtomically(madeKey, pem);
        ::umask(previous);
        if (!kept)
            error = "cannot write the key " + madeKey;
        if (!kept)
            signer.reset();
    }
    if (signer == nullptr)
    {
        std::fprintf(stderr, "dataset-builder: %s\n", error.empty() ? "no key" : error.c_str());
        return 1;
    }

    const orvex::tools::DataSetBuildOptions options;
    std::vector<orvex::tools::BuiltTarget> built;
    for (const auto& [path, width] : targets)
    {
        orvex::tools::DataSetImage image;
        char* end = nullptr;
        image.printedWidth = std::strtof(width.c_str(), &end);
        if (end == width.c_str() || *end != '\0')
            return Usage(("the printed width " + width + " is no number").c_str());
        image.name = StemOf(path);
        orvex::tools::BuiltTarget target;
        if (!orvex::tools::ReadTargetImage(path, image, error) ||
            !orvex::tools::BuildTarget(image, options, target, error))
        {
            std::fprintf(stderr, "dataset-builder: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s: %d x %d pixels, %g wide, %zu detector features, %zu keypoints\n", target.name.c_str(),
                    target.width, target.height, static_cast<double>(target.size[0]), target.features.size(),
                    target.keypoints.size() / 2);
        built.push_back(std::move(target));
    }
    if (!orvex::tools::WriteDataSet(out, name, built, options, *signer, error))
    {
        std::fprintf(stderr, "dataset-builder: %s\n", error.c_str());
        return 1;
    }
    if (!publicKey.empty() && !orvex::ui::WriteFileAtomically(publicKey, signer->PublicKeyDer()))
    {
        std::fprintf(stderr, "dataset-builder: cannot write the public key %s\n", publicKey.c_str());
        return 1;
    }
    std::printf("wrote %s/%s.xml and %s/%s.dat\n", out.c_str(), name.c_str(), out.c_str(), name.c_str());
    return 0;
}
