// dataset-builder: a signed tracking data set from target images.
//   dataset-builder --out FOLDER --name NAME (--key KEY | --make-key KEY)
//                   [--public-key KEY1.DER] --target IMAGE WIDTH
//                   [--button NAME LEFT TOP RIGHT BOTTOM [--sensitivity S]]...
//                   [--target ...] [--part MULTI TARGET X Y Z [--turn AX AY AZ DEG]]...
// writes FOLDER/NAME.xml and FOLDER/NAME.dat. IMAGE is a PNG or JPEG file,
// WIDTH its printed width (the target's name is the file's name without its
// folder and extension). --button gives the target before it a virtual
// button (its rectangle in the printed unit, the target's centre the origin,
// y up; --sensitivity LOW, MEDIUM or HIGH, LOW when not given); --part puts
// a target into the multi target MULTI at an offset, --turn turning that
// part about an axis. --key signs with an RSA private key (PEM or DER);
// --make-key makes a new one and keeps it there (readable by its owner
// only); --public-key writes the key the kit checks data sets with, as its
// key folder holds it ("keys/key1.der" of the kit's data folder).
#include <sys/stat.h>

#include <algorithm>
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

// The arguments from i + 1 on as count numbers; false when one is not.
bool Numbers(char** argv, int i, int count, float* out)
{
    for (int k = 0; k < count; ++k)
    {
        const char* text = argv[i + 1 + k];
        char* end = nullptr;
        out[k] = std::strtof(text, &end);
        if (end == text || *end != '\0')
            return false;
    }
    return true;
}

struct TargetArguments
{
    std::string path, width;
    std::vector<orvex::tools::DataSetButton> buttons;
};
}

int main(int argc, char** argv)
{
    std::string out, name, key, madeKey, publicKey;
    std::vector<TargetArguments> targets;
    std::vector<orvex::tools::MultiTargetSpec> multis;
    orvex::tools::MultiTargetPart* lastPart = nullptr;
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
            targets.push_back(TargetArguments{argv[i + 1], argv[i + 2], {}});
            i += 2;
        }
        else if (argument == "--button" && i + 5 < argc && !targets.empty())
        {
            orvex::tools::DataSetButton button;
            button.name = argv[i + 1];
            if (!Numbers(argv, i + 1, 4, button.rectangle))
                return Usage(("the rectangle of the button " + button.name + " is no four numbers").c_str());
            targets.back().buttons.push_back(button);
            i += 5;
        }
        else if (argument == "--sensitivity" && hasValue && !targets.empty() && !targets.back().buttons.empty())
            targets.back().buttons.back().sensitivity = argv[++i];
        else if (argument == "--part" && i + 5 < argc)
        {
            orvex::tools::MultiTargetPart part;
            const std::string multi = argv[i + 1];
            part.target = argv[i + 2];
            if (!Numbers(argv, i + 2, 3, part.translation))
                return Usage(("the offset of the part " + part.target + " is no three numbers").c_str());
            orvex::tools::MultiTargetSpec* spec = nullptr;
            for (orvex::tools::MultiTargetSpec& m : multis)
                if (m.name == multi)
                    spec = &m;
            if (spec == nullptr)
            {
                multis.push_back(orvex::tools::MultiTargetSpec{multi, {}});
                spec = &multis.back();
            }
            spec->parts.push_back(part);
            lastPart = &spec->parts.back();
            i += 5;
        }
        else if (argument == "--turn" && i + 4 < argc && lastPart != nullptr)
        {
            float turn[4];
            if (!Numbers(argv, i, 4, turn))
                return Usage("the turn is no four numbers");
            std::copy(turn, turn + 3, lastPart->axis);
            lastPart->degrees = turn[3];
            i += 4;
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
    for (const TargetArguments& arguments : targets)
    {
        const std::string& path = arguments.path;
        const std::string& width = arguments.width;
        orvex::tools::DataSetImage image;
        image.buttons = arguments.buttons;
        char* end = nullptr;
        image.printedWidth = std::strtof(width.c_str(), &end);
        if (end == width.c_str() || *end != '\0')
            return Usage(("the printed width " + width + " is no number").c_str());
        image.name = StemOf(path);
        orvex::tools::BuiltTarget target;
        if (!orvex::tools::ReadTargetImage(path, image, error))
        {
            std::fprintf(stderr, "dataset-builder: %s\n", error.c_str());
            return 1;
        }
        if (!orvex::tools::BuildTarget(image, options, target, error))
        {
            std::fprintf(stderr, "dataset-builder: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s: %d x %d pixels, %g wide, %zu detector features, %zu keypoints\n", target.name.c_str(),
                    target.width, target.height, static_cast<double>(target.size[0]), target.features.size(),
                    target.keypoints.size() / 2);
        built.push_back(std::move(target));
    }
    if (!orvex::tools::WriteDataSet(out, name, built, multis, options, *signer, error))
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
