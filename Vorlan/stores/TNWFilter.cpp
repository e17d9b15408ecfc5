/*
 * Keeps a list of filter rules in a RowTable and stores them in a list file. The file has a
 * 14-byte header, holding a 10-byte version text and the last index, followed by 439-byte records.
 * The Add and Edit calls do not test for duplicates themselves, so callers ask
 * CheckSameInsertFilter or CheckSameEditFilter first. MoveFirst with GetNextData, or
 * GetFilterByNumber, copies one rule into the Filter_ fields as UTF-8.
 */
#include "vorlan/TNWFilter.h"

#include "record_file.h"
#include "vorlan/text_field.h"

namespace vorlan {

namespace detail {
// One rule: two conditions, each made of a property, a word and a condition byte, followed by
// process, folder, comment and counters. count is set apart from the other values.
struct RuleRow {
    std::int32_t index = 0;
    std::uint8_t filter = 0;
    std::uint8_t grade = 0;
    std::u16string property;
    std::u16string word;
    std::uint8_t condition = 0;
    std::u16string property2;
    std::u16string word2;
    std::uint8_t condition2 = 0;
    std::uint8_t process = 0;
    std::u16string folder;
    std::u16string comment;
    std::int16_t flag = 0;
    std::int16_t use = 0;
    std::int16_t expand = 0;
    std::int32_t count = 0;
    bool del = false;
};
} // namespace detail

namespace {

// The version field holds at most 5 UTF-16 code units, so a longer Filter_Version is cut on save.
constexpr std::size_t kVersionField = 10;
constexpr std::size_t kPropertyField = 40;
constexpr std::size_t kWordField = 120;
constexpr std::size_t kFolderField = 60;
constexpr std::size_t kCommentField = 40;

// Groups the fourteen values that the three writers share, so one assign serves them all. It holds
// references to the caller's strings and so lives only for the call that builds it. Count is left
// out because each writer treats it differently.
struct Values {
    std::uint8_t filter, grade;
    const std::string& property;
    const std::string& word;
    std::uint8_t condition;
    const std::string& property2;
    const std::string& word2;
    std::uint8_t condition2, process;
    const std::string& folder;
    const std::string& comment;
    std::int16_t flag, use, expand;
};

// Overwrites every value except index, count and del.
void assign(detail::RuleRow& r, const Values& v)
{
    r.filter = v.filter;
    r.grade = v.grade;
    r.property = toUtf16(v.property);
    r.word = toUtf16(v.word);
    r.condition = v.condition;
    r.property2 = toUtf16(v.property2);
    r.word2 = toUtf16(v.word2);
    r.condition2 = v.condition2;
    r.process = v.process;
    r.folder = toUtf16(v.folder);
    r.comment = toUtf16(v.comment);
    r.flag = v.flag;
    r.use = v.use;
    r.expand = v.expand;
}

} // namespace

TNWFilter::TNWFilter() : t_(std::make_unique<detail::RowTable<detail::RuleRow>>()) {}

TNWFilter::~TNWFilter() = default;

void TNWFilter::InitNerovaFilter(const std::string& file) { t_->init(file); }

void TNWFilter::LoadFilterFile()
{
    auto& t = *t_;
    // Uses the general loader with its own header reader rather than the numbered one, because
    // this header also carries a version text.
    t.load(
        detail::kDataFileMode, HeaderSize, RecordSize,
        [&](const unsigned char* h) {
            Filter_Version = toUtf8(readTextField(h, kVersionField));
            // lastIndex follows the 10-byte version field and is what LastIndex then reports.
            t.lastIndex = detail::readI32(h + 10);
            return true;
        },
        [](const unsigned char* p) {
            detail::RuleRow r;
            r.index = detail::readI32(p);
            r.filter = p[4];
            r.grade = p[5];
            r.property = readTextField(p + 6, kPropertyField);
            r.word = readTextField(p + 46, kWordField);
            r.condition = p[166];
            r.property2 = readTextField(p + 167, kPropertyField);
            r.word2 = readTextField(p + 207, kWordField);
            r.condition2 = p[327];
            r.process = p[328];
            r.folder = readTextField(p + 329, kFolderField);
            r.comment = readTextField(p + 389, kCommentField);
            r.flag = detail::readI16(p + 429);
            r.use = detail::readI16(p + 431);
            r.expand = detail::readI16(p + 433);
            r.count = detail::readI32(p + 435);
            return r;
        });
}

// Adds the rule with no blank or duplicate test, and gives back what append gives.
std::int16_t TNWFilter::AddFilterData(std::uint8_t filter, std::uint8_t grade, const std::string& property,
                                      const std::string& word, std::uint8_t condition, const std::string& property2,
                                      const std::string& word2, std::uint8_t condition2, std::uint8_t process,
                                      const std::string& folder, const std::string& comment, std::int16_t flag,
                                      std::int16_t use, std::int16_t expand, std::int32_t count)
{
    detail::RuleRow r;
    assign(r, Values{filter, grade, property, word, condition, property2, word2, condition2, process, folder,
                     comment, flag, use, expand});
    r.count = count;
    r.index = t_->takeNextIndex();
    return t_->append(std::move(r));
}

bool TNWFilter::EditFilterDataByIndex(std::int32_t index, std::uint8_t filter, std::uint8_t grade,
                                      const std::string& property, const std::string& word, std::uint8_t condition,
                                      const std::string& property2, const std::string& word2,
                                      std::uint8_t condition2, std::uint8_t process, const std::string& folder,
                                      const std::string& comment, std::int16_t flag, std::int16_t use,
                                      std::int16_t expand, std::int32_t count)
{
    // An index that no row holds changes nothing and still gives true. Unlike the e-mail and data
    // lists, del is left as it is here.
    if (auto* r = t_->findIndex(index)) {
        assign(*r, Values{filter, grade, property, word, condition, property2, word2, condition2, process, folder,
                          comment, flag, use, expand});
        r->count = count;
    }
    return true;
}

bool TNWFilter::EditFilterDataByNumber(std::int16_t number, std::uint8_t filter, std::uint8_t grade,
                                       const std::string& property, const std::string& word, std::uint8_t condition,
                                       const std::string& property2, const std::string& word2,
                                       std::uint8_t condition2, std::uint8_t process, const std::string& folder,
                                       const std::string& comment, std::int16_t flag, std::int16_t use,
                                       std::int16_t expand, std::int32_t count)
{
    if (!t_->held(number))
        return false;
    auto& r = t_->rows[static_cast<std::size_t>(number)];
    assign(r, Values{filter, grade, property, word, condition, property2, word2, condition2, process, folder,
                     comment, flag, use, expand});
    // A count of -1 keeps the row's count; any other value replaces it.
    if (count != -1)
        r.count = count;
    return true;
}

bool TNWFilter::DelFilterDataByIndex(std::int32_t index) { return t_->delByIndex(index); }

bool TNWFilter::DelFilterDataByNumber(std::int16_t number) { return t_->delByNumber(number); }

bool TNWFilter::SetCountByNumber(std::int16_t number, std::int32_t count) { return t_->setCount(number, count); }

// Looks for an undeleted rule, other than the one at position skip, that equals the given values
// in filter, both conditions, expand and all four texts. Grade, process, folder, comment, flag and
// use play no part. Texts compare exactly once converted to UTF-16.
bool TNWFilter::same(std::uint8_t filter, long skip, const std::string& word, const std::string& property,
                     const std::string& property2, const std::string& word2, std::int16_t expand,
                     std::uint8_t condition, std::uint8_t condition2) const
{
    const std::u16string w = toUtf16(word), p = toUtf16(property), p2 = toUtf16(property2), w2 = toUtf16(word2);
    for (std::size_t i = 0; i < t_->rows.size(); ++i) {
        const auto& r = t_->rows[i];
        if (r.del || static_cast<long>(i) == skip)
            continue;
        if (r.filter == filter && r.condition == condition && r.condition2 == condition2 && r.expand == expand &&
            r.word == w && r.property == p && r.property2 == p2 && r.word2 == w2)
            return true;
    }
    return false;
}

bool TNWFilter::CheckSameInsertFilter(std::uint8_t filter, const std::string& word, const std::string& property,
                                      const std::string& property2, const std::string& word2, std::int16_t expand,
                                      std::uint8_t condition, std::uint8_t condition2) const
{
    // Position -1 matches no row, so every undeleted rule is compared.
    return same(filter, -1, word, property, property2, word2, expand, condition, condition2);
}

bool TNWFilter::CheckSameEditFilter(std::uint8_t filter, std::int16_t number, const std::string& word,
                                    const std::string& property, const std::string& property2,
                                    const std::string& word2, std::int16_t expand, std::uint8_t condition,
                                    std::uint8_t condition2) const
{
    // Skipping the edited rule's own position keeps it from matching itself. For example, saving
    // rule 3 unchanged gives false unless another rule holds the same values.
    return same(filter, number, word, property, property2, word2, expand, condition, condition2);
}

bool TNWFilter::SaveFilterFile()
{
    auto& t = *t_;
    // Writes the version field and then lastIndex, 14 bytes, in the layout that LoadFilterFile
    // reads back.
    auto header = [&](std::string& bytes) {
        appendTextField(bytes, toUtf16(Filter_Version), kVersionField);
        detail::appendI32(bytes, t.lastIndex);
    };
    auto record = [](std::string& bytes, const detail::RuleRow& r) {
        detail::appendI32(bytes, r.index);
        detail::appendU8(bytes, r.filter);
        detail::appendU8(bytes, r.grade);
        appendTextField(bytes, r.property, kPropertyField);
        appendTextField(bytes, r.word, kWordField);
        detail::appendU8(bytes, r.condition);
        appendTextField(bytes, r.property2, kPropertyField);
        appendTextField(bytes, r.word2, kWordField);
        detail::appendU8(bytes, r.condition2);
        detail::appendU8(bytes, r.process);
        appendTextField(bytes, r.folder, kFolderField);
        appendTextField(bytes, r.comment, kCommentField);
        detail::appendI16(bytes, r.flag);
        detail::appendI16(bytes, r.use);
        detail::appendI16(bytes, r.expand);
        detail::appendI32(bytes, r.count);
    };
    return t.save(detail::kDataFileMode, false, HeaderSize, RecordSize, header, record);
}

void TNWFilter::MoveFirst() { t_->cursor = -1; }

bool TNWFilter::GetNextData()
{
    if (!t_->advance())
        return false;
    GetFilterByNumber(t_->cursor);
    return true;
}

// A position that the table does not hold leaves every Filter_ field as it was, and nothing tells
// the caller.
void TNWFilter::GetFilterByNumber(std::int16_t number)
{
    if (!t_->held(number))
        return;
    const auto& r = t_->rows[static_cast<std::size_t>(number)];
    Filter_Number = number;
    Filter_Index = r.index;
    Filter_Filter = r.filter;
    Filter_Grade = r.grade;
    Filter_Property = toUtf8(r.property);
    Filter_Word = toUtf8(r.word);
    Filter_Condition = r.condition;
    Filter_Property2 = toUtf8(r.property2);
    Filter_Word2 = toUtf8(r.word2);
    Filter_Condition2 = r.condition2;
    Filter_Process = r.process;
    Filter_Folder = toUtf8(r.folder);
    Filter_Comment = toUtf8(r.comment);
    Filter_Flag = r.flag;
    Filter_Use = r.use;
    Filter_Expand = r.expand;
    Filter_Count = r.count;
    Filter_Del = r.del;
}

void TNWFilter::AddCurrentCount() { t_->addCurrentCount(); }

void TNWFilter::ClearAll() { t_->clearAll(); }

std::int16_t TNWFilter::RowCount() const { return t_->rowCount(); }

std::int32_t TNWFilter::LastIndex() const { return t_->lastIndex; }

const std::string& TNWFilter::FileName() const { return t_->fileName; }

const std::string& TNWFilter::LastError() const { return t_->lastError; }

} // namespace vorlan
