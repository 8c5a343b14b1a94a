// text-model-trainer OUT.cpp [NETWORK]: trains the text verifiers' built-in
// tables and writes them as a C++ source; with NETWORK, also the line
// classifier's network the training scored lines with (the text test
// programs' fixture signs it instead of training it again).
#include <cstdio>
#include <fstream>

#include "Platform/Services/Image.h"
#include "tools/TextModelTrainer/TextModelTrainer.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: text-model-trainer OUT.cpp [NETWORK]\n");
        return 2;
    }
    orvex::textmodel::TrainedModels models;
    if (!orvex::textmodel::TrainTextModels(models))
    {
        std::fprintf(stderr, "text-model-trainer: too few training samples\n");
        return 1;
    }
    const char* names[] = {"region", "gradient", "short group", "long group"};
    for (int i = 0; i < 4; ++i)
        std::printf("%s: %d text, %d clutter samples\n", names[i], models.counts[i][0], models.counts[i][1]);
    if (argc == 3 && !orvex::ui::WriteFileAtomically(argv[2], models.detectorNetwork))
    {
        std::fprintf(stderr, "text-model-trainer: cannot write %s\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << orvex::textmodel::ModelSource(models);
    return out.good() ? 0 : 1;
}
