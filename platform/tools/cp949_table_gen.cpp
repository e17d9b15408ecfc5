// Writes the CP949 table of the platform layer: for every character of the Basic Multilingual Plane,
// its CP949 code as the system's converter (iconv) gives it. Run at build time:
//
//   cp949_table_gen <output file>
//
// The table is two-level: a block index per 256 characters, and blocks of 256 codes (0xFFFF: no
// CP949 form; otherwise the lead byte times 256 plus the second byte). The characters below 0x80
// are ASCII in CP949 and stay out of the table. Fails when the converter cannot be opened or maps
// a character in a way the table cannot hold.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quillo/platform/cp949.h" // utf8Of only: the table is for the library that holds the rest

namespace {

int fail(const std::string& why)
{
    std::fprintf(stderr, "cp949_table_gen: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: cp949_table_gen OUTPUT");
    iconv_t cd = ::iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return fail("the system's converter has no CP949");
    std::vector<std::uint16_t> codes(0x10000, 0xFFFF);
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue; // surrogates are no characters
        std::string in = quillo::platform::utf8Of(c);
        char out[8];
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno != EILSEQ)
                return fail("unexpected error for U+" + std::to_string(unsigned(c)));
            if (c < 0x80)
                return fail("an ASCII character has no CP949 form");
            continue;
        }
        const std::size_t length = sizeof out - outLeft;
        const auto b0 = static_cast<unsigned char>(out[0]), b1 = static_cast<unsigned char>(out[1]);
        if (c < 0x80) {
            if (length != 1 || b0 != c)
                return fail("an ASCII character is not itself in CP949");
        } else if (length != 2 || b0 < 0x81 || b0 == 0xFF || b1 == 0xFF) {
            return fail("U+" + std::to_string(unsigned(c)) + " has a CP949 form the table cannot hold");
        } else {
            codes[c] = std::uint16_t(b0 << 8 | b1);
        }
    }
    ::iconv_close(cd);

    // Blocks: one per run of 256 characters that has a CP949 form; block 0 holds none.
    std::vector<std::vector<std::uint16_t>> blocks{std::vector<std::uint16_t>(256, 0xFFFF)};
    std::vector<int> page(256, 0);
    for (int p = 0; p < 256; ++p) {
        std::vector<std::uint16_t> block(codes.begin() + p * 256, codes.begin() + p * 256 + 256);
        if (p == 0)
            std::fill(block.begin(), block.begin() + 0x80, 0xFFFF); // ASCII is handled apart
        if (block == blocks[0])
            continue;
        page[std::size_t(p)] = int(blocks.size());
        blocks.push_back(block);
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated at build time by cp949_table_gen from the system's CP949 converter.\n";
    out << "static const std::uint8_t kCp949Page[256] = {";
    for (int p = 0; p < 256; ++p)
        out << (p % 16 ? " " : "\n    ") << page[std::size_t(p)] << ",";
    out << "\n};\n";
    out << "static const std::uint16_t kCp949Block[" << blocks.size() << "][256] = {\n";
    char hex[8];
    for (const auto& block : blocks) {
        out << "    {";
        for (int i = 0; i < 256; ++i) {
            std::snprintf(hex, sizeof hex, "0x%04X", block[std::size_t(i)]);
            out << (i % 12 ? " " : "\n        ") << hex << ",";
        }
        out << "\n    },\n";
    }
    out << "};\n";
    out.close();
    if (!out)
        return fail("cannot write " + std::string(argv[1]));
    return 0;
}
