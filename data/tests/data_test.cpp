// The generated starter data files load back through the list stores with exactly the rows of
// their readable sources, and the generator refuses sources that would make a broken file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "datagen.h"
#include "quillo/platform/paths.h"
#include "test_root.h"
#include "test_support.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"
#include "vorlan/VorlanFilter.h"

namespace {

namespace fs = std::filesystem;

using quillo::testing::readFile;

// Generated files are looked up in the built program's data folder, while their readable sources
// are read from the source tree's data/sources folder.
fs::path generated(const std::string& name) { return quillo::testing::builtProgramFolder() / "data" / name; }

fs::path source(const std::string& name) { return quillo::testing::sourceFolder() / "data" / "sources" / name; }

// The data lines of a source, split at tabs.
std::vector<std::vector<std::string>> sourceRows(const std::string& name)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(source(name)));
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines, comment lines and the "@version" line are skipped so that the rows here
        // line up one for one with the records the stores load back, in the same order.
        if (line.empty() || line[0] == '#' || line.rfind("@version\t", 0) == 0)
            continue;
        std::vector<std::string> cells;
        std::size_t from = 0;
        // Each tab ends a cell and empty cells are kept, so "1\t2\t" gives {"1","2",""}. This
        // matters for the rules source, whose rows must keep all 15 cells even when some are
        // blank.
        for (;;) {
            std::size_t tab = line.find('\t', from);
            cells.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Holds the stored fields of one loaded record that the tests compare, copied out of the list
// store while it walks its rows.
struct FilterRow {
    int flag, condition, count;
    std::string data, data2;
    bool del;
};

// Loads the file through the list store itself: init with the path, load, then MoveFirst and
// GetNextData until it returns false. The caller may also ask for the store's last index.
std::vector<FilterRow> loadFilter(const fs::path& file, std::int32_t* lastIndex = nullptr)
{
    vorlan::VorlanFilter list;
    list.InitNerovaData(file.string());
    list.LoadDataFile();
    std::vector<FilterRow> rows;
    list.MoveFirst();
    while (list.GetNextData())
        rows.push_back({list.Filter_Flag, list.Filter_Condition, list.Filter_Count, list.Filter_Data,
                        list.Filter_Data2, list.Filter_Del});
    if (lastIndex)
        *lastIndex = list.LastIndex();
    return rows;
}

// Any byte of 0x80 or above means multibyte UTF-8 text, which the keyword test counts as Korean.
bool hasNonAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return true;
    return false;
}

// After the fixed header, a file must hold only whole records. For example, website.dat with 100
// rows must be 8 + 100 × 180 = 18008 bytes. Being larger than the header alone means at least some
// record bytes are present.
TEST(StarterData, FilesHaveWholeRecords)
{
    struct Case {
        const char* name;
        std::size_t header, record;
    };
    for (const Case c : {Case{"website.dat", 8, 180}, Case{"webfilter.dat", 8, 180}, Case{"webwhite.dat", 8, 180},
                         Case{"black.dat", 8, 109}, Case{"online.dat", 14, 439}}) {
        ASSERT_TRUE(fs::exists(generated(c.name))) << c.name;
        const auto size = fs::file_size(generated(c.name));
        EXPECT_GT(size, c.header) << c.name << " holds rows";
        EXPECT_EQ((size - c.header) % c.record, 0u) << c.name;
    }
}

TEST(StarterData, SiteListMatchesItsSource)
{
    std::int32_t last = 0;
    // The store's last index must equal the number of rows read back, and every site row stores
    // Count 0.
    const auto rows = loadFilter(generated("website.dat"), &last);
    const auto src = sourceRows("website.tsv");
    ASSERT_EQ(rows.size(), src.size());
    EXPECT_EQ(last, static_cast<std::int32_t>(rows.size()));
    std::set<int> flags, conditions;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].flag, std::stoi(src[i][0])) << i;
        EXPECT_EQ(rows[i].condition, std::stoi(src[i][1])) << i;
        EXPECT_EQ(rows[i].data, src[i][2]) << i;
        EXPECT_EQ(rows[i].count, 0);
        flags.insert(rows[i].flag);
        conditions.insert(rows[i].condition);
    }
    EXPECT_EQ(flags, (std::set<int>{1, 2})) << "block and allow rows";
    EXPECT_TRUE(conditions.count(4)) << "some regular expressions";
    EXPECT_GE(rows.size(), 100u);
}

TEST(StarterData, KeywordListMatchesItsSource)
{
    const auto rows = loadFilter(generated("webfilter.dat"));
    const auto src = sourceRows("webfilter.tsv");
    ASSERT_EQ(rows.size(), src.size());
    int korean = 0, english = 0, pageSource = 0, blocksAlone = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].flag, std::stoi(src[i][0])) << i;
        EXPECT_EQ(rows[i].condition, std::stoi(src[i][1])) << i;
        EXPECT_EQ(rows[i].count, std::stoi(src[i][2])) << i;
        EXPECT_EQ(rows[i].data, src[i][3]) << i;
        EXPECT_TRUE(rows[i].flag == 3 || rows[i].flag == 5) << i;
        if (rows[i].flag == 5)
            ++pageSource;
        else if (hasNonAscii(rows[i].data))
            ++korean;
        else
            ++english;
        // A stored Count of 0 is taken as weight 3. Any other value is read as a signed 16-bit
        // number, so a stored 65535 is -1. Weights above 1 count as rows that block on their own:
        // 0 and 2 count, 1 does not.
        const int weight = rows[i].count == 0 ? 3 : static_cast<std::int16_t>(rows[i].count);
        if (weight > 1)
            ++blocksAlone;
    }
    EXPECT_GE(korean, 20);
    EXPECT_GE(english, 20);
    EXPECT_GE(pageSource, 5);
    EXPECT_GE(blocksAlone, 20);
    // Negative rows stand before every positive one: the score is judged after each row.
    bool positiveSeen = false;
    for (const auto& r : rows) {
        if (static_cast<std::int16_t>(r.count) < 0)
            EXPECT_FALSE(positiveSeen) << r.data;
        else
            positiveSeen = true;
    }
}

TEST(StarterData, RecommendedSitesAreSwitchedOnAndNamed)
{
    const auto rows = loadFilter(generated("webwhite.dat"));
    ASSERT_EQ(rows.size(), sourceRows("webwhite.tsv").size());
    for (const auto& r : rows) {
        EXPECT_EQ(r.flag, 2);
        EXPECT_EQ(r.condition, 1);
        EXPECT_EQ(r.count, 0);
        EXPECT_FALSE(r.data2.empty()) << r.data;
        // The pattern must begin with "//", and every row must carry a non-empty name.
        EXPECT_EQ(r.data.rfind("//", 0), 0u) << r.data;
    }
}

TEST(StarterData, BlackListMatchesItsSource)
{
    vorlan::TNWEmail list;
    list.InitNerovaEmail(generated("black.dat").string());
    list.LoadEmailFile();
    const auto src = sourceRows("black.txt");
    list.MoveFirst();
    std::size_t i = 0;
    while (list.GetNextData()) {
        // Guards the index before src[i] is read, so a file with more rows than its source stops
        // the test instead of reading past the vector.
        ASSERT_LT(i, src.size());
        EXPECT_EQ(list.Filter_Email, src[i][0]);
        EXPECT_EQ(list.Filter_Flag, 2);
        EXPECT_NE(list.Filter_Email.find('@'), std::string::npos);
        ++i;
    }
    // Equal counts here, together with the guard above, mean the file and the source hold the same
    // number of rows.
    EXPECT_EQ(i, src.size());
}

TEST(StarterData, RulesMatchTheirSource)
{
    vorlan::TNWFilter rules;
    rules.InitNerovaFilter(generated("online.dat").string());
    rules.LoadFilterFile();
    EXPECT_EQ(rules.Filter_Version, "1.00");
    const auto src = sourceRows("online.tsv");
    // The source's version line is excluded from the row count, since sourceRows skips it.
    ASSERT_EQ(static_cast<std::size_t>(rules.RowCount()), src.size());
    rules.MoveFirst();
    for (const auto& s : src) {
        ASSERT_TRUE(rules.GetNextData());
        // Cells are compared by position: 1 Grade, 2 Property, 3 Word, 4 Condition, 5 Property2, 6
        // Word2, 7 Condition2, 9 Folder, 10 Comment, 13 Expand.
        ASSERT_EQ(s.size(), 15u);
        EXPECT_EQ(rules.Filter_Grade, std::stoi(s[1]));
        EXPECT_EQ(rules.Filter_Property, s[2]);
        EXPECT_EQ(rules.Filter_Word, s[3]);
        EXPECT_EQ(rules.Filter_Condition, std::stoi(s[4]));
        EXPECT_EQ(rules.Filter_Property2, s[5]);
        EXPECT_EQ(rules.Filter_Word2, s[6]);
        EXPECT_EQ(rules.Filter_Condition2, std::stoi(s[7]));
        EXPECT_EQ(rules.Filter_Folder, s[9]);
        EXPECT_EQ(rules.Filter_Comment, s[10]);
        EXPECT_EQ(rules.Filter_Expand, std::stoi(s[13]));
        // The Folder check is a string comparison, not a numeric one.
        EXPECT_TRUE(rules.Filter_Folder >= "1" && rules.Filter_Folder <= "4") << rules.Filter_Word;
        EXPECT_LE(rules.Filter_Grade, 1) << "applied by the classifier";
    }
    // After the last source row has been matched, the store must have no row left.
    EXPECT_FALSE(rules.GetNextData());
}

TEST(DataGenerator, RefusesSourcesThatWouldMakeABrokenFile)
{
    quillo::testing::TestRoot root;
    const std::string out = (root.path() / "out.dat").string();
    using quillo::datagen::Kind;
    struct Case {
        const char* what;
        Kind kind;
        std::string source;
    };
    // Each case breaks a single rule. For example, a weight of 40000 exceeds the 16-bit range, 61
    // characters exceed the pattern field, and a boolean cell must be 0 or -1.
    const Case cases[] = {
        {"empty site list", Kind::Site, "# nothing\n\n"},
        {"empty keyword list", Kind::Keyword, ""},
        {"repeated row", Kind::Site, "1\t1\tporn\n1\t1\tporn\n"},
        {"capital letters", Kind::Site, "1\t1\tPorn\n"},
        {"too long", Kind::Site, "1\t1\t" + std::string(61, 'x') + "\n"},
        {"unknown flag", Kind::Site, "3\t1\tporn\n"},
        {"unknown condition", Kind::Site, "1\t7\tporn\n"},
        {"missing cell", Kind::Site, "1\tporn\n"},
        {"not a number", Kind::Keyword, "3\t1\theavy\tporn\n"},
        {"weight beyond 16 bits", Kind::Keyword, "3\t1\t40000\tporn\n"},
        {"flag 4 keyword", Kind::Keyword, "4\t1\t2\tporn\n"},
        {"regular expression with leading star", Kind::Keyword, "3\t4\t2\t*porn\n"},
        {"black entry without at sign", Kind::Black, "spammer.com\n"},
        {"rules without version", Kind::Rules, "0\t0\t8\t(광고)\t1\t\t\t0\t1\t2\t\t-1\t-1\t0\t0\n"},
        {"second test without fields", Kind::Rules,
         "@version\t1\n0\t0\t8\t(광고)\t1\t\tx\t1\t1\t2\t\t-1\t-1\t-1\t0\n"},
        {"boolean not 0 or -1", Kind::Rules, "@version\t1\n0\t0\t8\t(광고)\t1\t\t\t0\t1\t2\t\t1\t-1\t0\t0\n"},
        {"version too long", Kind::Rules, "@version\t1.0.0.0\n"},
    };
    // All cases write to the same output path, so the check that no file exists also catches a
    // file left behind by an earlier refused case.
    for (const auto& c : cases) {
        const std::string error = quillo::datagen::generate(c.kind, c.source, out);
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(fs::exists(out)) << c.what;
    }
    // A source with CRLF line endings, a comment and a blank line is accepted and yields exactly
    // its two data rows, with the second pattern kept as written.
    EXPECT_EQ(quillo::datagen::generate(Kind::Site, "# comment\r\n1\t1\tporn\r\n\r\n2\t1\t.go.kr/\n", out), "");
    const auto rows = loadFilter(out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].data, ".go.kr/");
}

} // namespace
