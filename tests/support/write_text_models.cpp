// Trains the text engine's models once per test run, for the text test
// programs (a CTest fixture, tests/Tracking/TextDetection/CMakeLists.txt):
//   write-text-models decoders|detector DATABASE.zip
// "decoders": the builder's two character decoder trees; "detector": its
// line classifier's network. Each is written as a signed database (a key
// made for the run), which the programs read back through the kit's text
// database reader (tests/support/TextRendering.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

int main(int argc, char** argv)
{
    const bool decoders = argc == 3 && std::strcmp(argv[1], "decoders") == 0;
    if (argc != 3 || (!decoders && std::strcmp(argv[1], "detector") != 0))
    {
        std::fprintf(stderr, "usage: write-text-models decoders|detector DATABASE.zip\n");
        return 2;
    }
    std::vector<orvex::textdb::TrainedModel> models(decoders ? 0 : 1);
    std::string error;
    const bool trained = decoders ? orvex::textdb::TrainDecoderTrees(orvex::textdb::TrainingOptions{}, models, error)
                                  : orvex::textdb::TrainDetectorNetwork(20270102, models[0], error);
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    if (!trained || signer == nullptr)
    {
        std::fprintf(stderr, "write-text-models: %s\n", trained ? "no key" : error.c_str());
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
