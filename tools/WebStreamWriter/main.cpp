// webstream-writer: packs files into a web-stream container.
//
//   webstream-writer [--raw] [--format-version N] [--crc] -o out name=path...
//
// Each argument name=path stores the file at path under name (a bare path is
// stored under its last component). --crc prints the engine CRC of the
// contained bytes, which a download may be asked to check.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/WebStreamWriter/WebStreamWriter.h"

int main(int argc, char** argv)
{
    orvex::tools::WebStreamWriterOptions options;
    std::vector<orvex::tools::WebStreamFile> files;
    std::string output;
    bool printCRC = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--raw")
            options.compressed = false;
        else if (argument == "--crc")
            printCRC = true;
        else if (argument == "--format-version" && i + 1 < argc)
            options.formatVersion = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "-o" && i + 1 < argc)
            output = argv[++i];
        else
        {
            const size_t equals = argument.find('=');
            const std::string path = equals == std::string::npos ? argument : argument.substr(equals + 1);
            std::string name = equals == std::string::npos ? argument : argument.substr(0, equals);
            if (equals == std::string::npos && name.rfind('/') != std::string::npos)
                name = name.substr(name.rfind('/') + 1);
            std::ifstream in(path, std::ios::binary);
            if (!in)
            {
                std::fprintf(stderr, "webstream-writer: cannot read %s\n", path.c_str());
                return 1;
            }
            files.push_back({name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
        }
    }
    if (output.empty())
    {
        std::fprintf(stderr, "usage: webstream-writer [--raw] [--format-version N] [--crc] -o out name=path...\n");
        return 2;
    }
    if (!options.compressed && options.formatVersion < 2)
    {
        std::fprintf(stderr, "webstream-writer: a plain container needs format version 2 or above\n");
        return 2;
    }
    const orvex::tools::WebStreamContainer container = orvex::tools::WriteWebStream(files, options);
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(container.bytes.data()), static_cast<std::streamsize>(container.bytes.size()));
    if (!out)
    {
        std::fprintf(stderr, "webstream-writer: cannot write %s\n", output.c_str());
        return 1;
    }
    if (printCRC)
        std::printf("%u\n", container.crc);
    return 0;
}
