// Each shared library exports exactly the names of its list file: nothing of the platform layer or
// the static libraries linked into it, no stray template or type information, and no listed name
// missing. The libraries and lists come from the build (export_lists.tsv); the exported names from
// `nm -D --defined-only -C` (global and weak ones only).
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One line of a list file, read by the rules of cmake/QuilloExports.cmake.
struct ListEntry {
    enum class Kind { Name, Class };
    Kind kind = Kind::Name;
    std::string name; // the exact exported name, or the class's full name
};

std::string trimmed(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

std::vector<ListEntry> parseList(std::istream& in)
{
    std::vector<ListEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("class ", 0) == 0 || line.rfind("class\t", 0) == 0)
            entries.push_back({ListEntry::Kind::Class, trimmed(line.substr(6))});
        else
            entries.push_back({ListEntry::Kind::Name, line});
    }
    return entries;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether an exported (demangled) name belongs to an entry: a name entry by equality; a class by its
// members, vtable, type information and the thunks of its virtual members.
bool covers(const ListEntry& entry, std::string_view exported)
{
    if (entry.kind == ListEntry::Kind::Name)
        return exported == entry.name;
    const std::string member = entry.name + "::";
    return startsWith(exported, member) || exported == "vtable for " + entry.name ||
           exported == "typeinfo for " + entry.name || exported == "typeinfo name for " + entry.name ||
           startsWith(exported, "non-virtual thunk to " + member) || startsWith(exported, "virtual thunk to " + member);
}

// The defined names of a shared library's dynamic symbol table, demangled.
std::set<std::string> exportedNames(const fs::path& library, const fs::path& scratch)
{
    const fs::path output = scratch / (library.filename().string() + ".nm");
    const int code = quillo::testing::runToExit({QUILLO_NM, "-D", "--defined-only", "-C", library.string()}, output);
    EXPECT_EQ(code, 0) << "nm failed on " << library << ":\n" << quillo::testing::readFile(output);
    std::set<std::string> names;
    std::istringstream lines(quillo::testing::readFile(output));
    std::string line;
    while (std::getline(lines, line)) {
        // "<value> <type> <name>": the name runs to the end of the line and may hold blanks. A
        // lower-case type is a local symbol (the linker keeps some in the table), not an export;
        // 'u' (unique global) and 'i' (indirect function) are exports all the same.
        const auto typeAt = line.find(' ');
        if (typeAt == std::string::npos || typeAt + 3 > line.size())
            continue;
        const char type = line[typeAt + 1];
        if (std::islower(static_cast<unsigned char>(type)) && type != 'u' && type != 'i')
            continue;
        names.insert(line.substr(typeAt + 3));
    }
    return names;
}

struct ExportList {
    fs::path library;
    fs::path list;
};

std::vector<ExportList> exportLists()
{
    std::vector<ExportList> lists;
    std::ifstream table(QUILLO_EXPORT_TABLE);
    std::string line;
    while (std::getline(table, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            lists.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return lists;
}

TEST(ExportLists, EveryLibraryExportsExactlyItsList)
{
    const std::vector<ExportList> lists = exportLists();
    std::set<std::string> libraries;
    for (const auto& l : lists)
        libraries.insert(l.library.filename().string());
    EXPECT_EQ(libraries, (std::set<std::string>{"libVNLibrary.so", "libVorlan.so", "libTNWControl.so", "libQOResource.so"}));

    quillo::testing::TestRoot scratch;
    for (const auto& [library, listFile] : lists) {
        SCOPED_TRACE(library.filename().string());
        std::ifstream in(listFile);
        ASSERT_TRUE(in) << "cannot read " << listFile;
        const std::vector<ListEntry> entries = parseList(in);
        ASSERT_FALSE(entries.empty()) << listFile << " lists nothing";
        const std::set<std::string> exported = exportedNames(library, scratch.path());
        ASSERT_FALSE(exported.empty()) << library << " exports nothing";

        std::string unlisted;
        for (const auto& name : exported) {
            if (std::none_of(entries.begin(), entries.end(), [&](const ListEntry& e) { return covers(e, name); }))
                unlisted += "  " + name + "\n";
        }
        EXPECT_TRUE(unlisted.empty()) << library.filename() << " exports names that " << listFile.filename()
                                      << " does not list (hide them, or list them if they are interface):\n"
                                      << unlisted;

        std::string missing;
        for (const auto& entry : entries) {
            if (std::none_of(exported.begin(), exported.end(), [&](const std::string& n) { return covers(entry, n); }))
                missing += "  " + std::string(entry.kind == ListEntry::Kind::Class ? "class " : "") + entry.name + "\n";
        }
        EXPECT_TRUE(missing.empty()) << listFile.filename() << " lists names that " << library.filename()
                                     << " does not export (a name written otherwise than `nm -DC` prints it, "
                                        "or a function that is gone):\n"
                                     << missing;
    }
}

// The class rule takes a class's own names and never a name that merely begins like the class or
// mentions it inside.
TEST(ExportLists, ClassEntryCoversOnlyTheClassOwnNames)
{
    std::istringstream list("# comment\n\n  class a::Button  \nCompareData\na::f(int)\n");
    const std::vector<ListEntry> entries = parseList(list);
    ASSERT_EQ(entries.size(), 3u);
    const ListEntry& button = entries[0];
    EXPECT_EQ(button.kind, ListEntry::Kind::Class);
    EXPECT_EQ(button.name, "a::Button");

    const struct {
        const char* exported;
        bool covered;
    } cases[] = {
        {"a::Button::Button(QWidget*)", true},
        {"a::Button::staticMetaObject", true},
        {"vtable for a::Button", true},
        {"typeinfo for a::Button", true},
        {"typeinfo name for a::Button", true},
        {"non-virtual thunk to a::Button::~Button()", true},
        {"a::ButtonFaces::~ButtonFaces()", false},
        {"vtable for a::ButtonFaces", false},
        {"std::vector<a::Button*, std::allocator<a::Button*> >::~vector()", false},
        {"QtPrivate::QMetaTypeForType<a::Button>::name", false},
        {"a::Button", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(covers(button, c.exported), c.covered) << c.exported;

    EXPECT_TRUE(covers(entries[1], "CompareData"));
    EXPECT_FALSE(covers(entries[1], "CompareDataEx"));
    EXPECT_TRUE(covers(entries[2], "a::f(int)"));
    EXPECT_FALSE(covers(entries[2], "a::f(long)"));
}

} // namespace
