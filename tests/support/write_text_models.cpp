// The text engine's models for the text test programs, once per test run (a
// CTest fixture, tests/Tracking/TextDetection/CMakeLists.txt):
//   write-text-models decoders DATABASE.zip
//   write-text-models detector DATABASE.zip NETWORK
// "decoders": the builder's two character decoder trees, trained here;
// "detector": its line classifier's network, the one text-model-trainer
// trained at build time and wrote to NETWORK (the same training, so it is
// not run twice), taken only when the kit's classifier loads it. Each is
// written as a signed database (a key made for the run), which the programs
// read back through the kit's text database reader
// (tests/support/TextRendering.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

namespace
{
// A network is a few kilobytes.
constexpr uint64_t kMaxNetworkBytes = 1 << 20;
}

int main(int argc, char** argv)
{
    const bool decoders = argc == 3 && std::strcmp(argv[1], "decoders") == 0;
    const bool detector = argc == 4 && std::strcmp(argv[1], "detector") == 0;
    if (!decoders && !detector)
    {
        std::fprintf(stderr, "usage: write-text-models decoders DATABASE.zip\n"
                             "       write-text-models detector DATABASE.zip NETWORK\n");
        return 2;
    }
    std::vector<orvex::textdb::TrainedModel> models(decoders ? 0 : 1);
    std::string error;
    bool made = false;
    if (decoders)
        made = orvex::textdb::TrainDecoderTrees(orvex::textdb::TrainingOptions{}, models, error);
    else
    {
        std::vector<uint8_t> network;
        if (orvex::platform::ReadRegularFile(argv[3], network, kMaxNetworkBytes))
            made = orvex::textdb::DetectorNetworkModel(std::move(network), models[0], error);
        else
            error = std::string("cannot read ") + argv[3];
    }
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    if (!made || signer == nullptr)
    {
        std::fprintf(stderr, "write-text-models: %s\n", made ? "no key" : error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = orvex::textdb::DatabaseBytes(models, *signer);
    if (bytes.empty() || !orvex::ui::WriteFileAtomically(argv[2], bytes))
    {
        std::fprintf(stderr, "write-text-models: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
