// The folders are layers: each folder of the root list includes only public headers of itself and of
// the folders listed before it (the platform layer, the library, the family's shared services, the
// window kit, then the components and programs). A public header is a file below an `include`
// folder; the order comes from the root CMakeLists.txt (QUILLO_LAYERS).
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct UpwardInclude {
    std::string file;   // the including file, relative to the source folder
    std::string header; // the include as written
    std::string layer;  // the layer of the including file
    std::string above;  // the later layer that owns the header
};

std::vector<std::string> splitList(const std::string& text) // comma-separated
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// The layer (index into `layers`) that a path relative to the source folder lies in: the longest
// listed folder that is a prefix of it ("outside/Pellam" before "outside").
std::optional<std::size_t> layerOf(const std::string& relative, const std::vector<std::string>& layers)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string& layer = layers[i];
        if (relative.compare(0, layer.size(), layer) == 0 && relative.size() > layer.size() &&
            relative[layer.size()] == '/' && (!best || layers[*best].size() < layer.size()))
            best = i;
    }
    return best;
}

bool isSource(const fs::path& path)
{
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp";
}

// Every include of a public header of a later layer, in the tree below `source`.
std::vector<UpwardInclude> upwardIncludes(const fs::path& source, const std::vector<std::string>& layers)
{
    std::map<std::string, std::size_t> publicHeaders; // path below include/ -> owning layer
    std::vector<std::pair<std::string, std::size_t>> files;
    for (const std::string& layer : layers) {
        const fs::path root = source / layer;
        if (!fs::is_directory(root))
            continue;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file() || !isSource(it->path()))
                continue;
            const std::string relative = fs::relative(it->path(), source).generic_string();
            const auto owner = layerOf(relative, layers);
            if (!owner)
                continue;
            files.emplace_back(relative, *owner);
            if (const auto at = relative.find("/include/"); at != std::string::npos)
                publicHeaders.emplace(relative.substr(at + 9), *owner);
        }
    }
    std::vector<UpwardInclude> found;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& [relative, layer] : files) {
        std::ifstream in(source / relative);
        std::string line;
        while (std::getline(in, line)) {
            std::smatch match;
            if (!std::regex_search(line, match, include))
                continue;
            const auto header = publicHeaders.find(match[1].str());
            if (header != publicHeaders.end() && header->second > layer)
                found.push_back({relative, match[1].str(), layers[layer], layers[header->second]});
        }
    }
    return found;
}

TEST(Layering, NoFolderIncludesAHeaderOfALaterFolder)
{
    const char* sourceDir = std::getenv("QUILLO_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    const std::vector<std::string> layers = splitList(QUILLO_LAYERS);
    ASSERT_GT(layers.size(), 5u);
    for (const UpwardInclude& hit : upwardIncludes(sourceDir, layers))
        ADD_FAILURE() << hit.file << " (" << hit.layer << ") includes \"" << hit.header << "\" of the later folder "
                      << hit.above;
}

// The check itself: a small tree with one include down and one up.
TEST(Layering, TheCheckFindsAnIncludeOfALaterFolder)
{
    quillo::testing::TestRoot root;
    const fs::path tree = root.path() / "tree";
    ASSERT_TRUE(quillo::testing::writeFile(tree / "low/include/low/api.h", "#pragma once\n"));
    ASSERT_TRUE(quillo::testing::writeFile(tree / "high/include/high/api.h", "#pragma once\n#include \"low/api.h\"\n"));
    ASSERT_TRUE(quillo::testing::writeFile(tree / "low/src/uses_high.cpp", "#include \"low/api.h\"\n  #include \"high/api.h\"\n"));
    const auto hits = upwardIncludes(tree, {"low", "high"});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].file, "low/src/uses_high.cpp");
    EXPECT_EQ(hits[0].header, "high/api.h");
    EXPECT_EQ(hits[0].above, "high");
}

} // namespace
