// Test helper: records its arguments.
// Writes argv[1..] to the file named by QUILLO_ARGS_LOG, each argument followed by a NUL byte
// (written to a temporary file and renamed, so a reader sees all or nothing).
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* log = std::getenv("QUILLO_ARGS_LOG");
    if (!log || !*log)
        return 2;
    std::string temp = std::string(log) + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argv[i];
            out.put('\0');
        }
        if (!out)
            return 1;
    }
    return std::rename(temp.c_str(), log) == 0 ? 0 : 1;
}
