// Test helper: stands in for a program of the family. Started as "<folder>/<Name>" it writes its
// arguments, each followed by a NUL byte, to "$QUILLO_RECORD_DIR/<Name>.log".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* dir = std::getenv("QUILLO_RECORD_DIR");
    if (!dir || !*dir || argc < 1)
        return 2;
    std::string self = argv[0];
    std::string name = self.substr(self.find_last_of('/') + 1);
    std::string file = std::string(dir) + "/" + name + ".log";
    std::string temp = file + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argv[i];
            out.put('\0');
        }
    }
    return std::rename(temp.c_str(), file.c_str()) == 0 ? 0 : 1;
}
