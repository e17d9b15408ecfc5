// vorlan_datagen KIND SOURCE OUTPUT: writes one starter data file from its readable source.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "datagen.h"

// Builds one starter data file from the command line. It takes exactly three arguments: kind,
// source and output. It exits with 2 on wrong usage or an unknown kind name, and with 1 when the
// source cannot be read or when generate reports a reason, which is printed after the source path.
// The whole source is read in binary mode, so no line-ending translation happens before generate
// sees it.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s site|keyword|recommended|black|rules SOURCE OUTPUT\n", argv[0]);
        return 2;
    }
    auto kind = quillo::datagen::kindFromName(argv[1]);
    if (!kind) {
        std::fprintf(stderr, "%s: unknown kind \"%s\"\n", argv[0], argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    const std::string error = quillo::datagen::generate(*kind, source, argv[3]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
        return 1;
    }
    return 0;
}
