/*
 * Keeps a list of data filters in a RowTable, each with a flag, a condition byte, two texts and a
 * count, and stores it as a numbered list file of 180-byte records. AddFilterData refuses blank
 * data, and data already held undeleted under the same flag. AppendFilterData writes one record
 * straight to the end of the file and leaves the rows in memory alone. Reading goes through
 * MoveFirst and GetNextData.
 */
#include "vorlan/VorlanFilter.h"

#include "record_file.h"
#include "vorlan/text_field.h"

namespace vorlan {

namespace detail {
struct FilterRow {
    std::int32_t index = 0;
    std::uint8_t flag = 0;
    std::uint8_t condition = 0;
    std::u16string data;
    std::u16string data2;
    std::int32_t count = 0;
    bool del = false;
};
} // namespace detail

namespace {

// The main text holds at most 60 UTF-16 code units; data2 gets 50 bytes, which is 25 units.
constexpr std::size_t kDataField = 120;
constexpr std::size_t kData2Field = 50;

// Writes one 180-byte record: index, flag, condition, the two text fields and count. SaveDataFile
// and AppendFilterData both use it, so both write the layout that LoadDataFile reads.
void appendRecord(std::string& out, std::int32_t index, std::uint8_t flag, std::uint8_t condition,
                  std::u16string_view data, std::u16string_view data2, std::int32_t count)
{
    detail::appendI32(out, index);
    detail::appendU8(out, flag);
    detail::appendU8(out, condition);
    appendTextField(out, data, kDataField);
    appendTextField(out, data2, kData2Field);
    detail::appendI32(out, count);
}

} // namespace

VorlanFilter::VorlanFilter() : t_(std::make_unique<detail::RowTable<detail::FilterRow>>()) {}

VorlanFilter::~VorlanFilter() = default;

void VorlanFilter::InitNerovaData(const std::string& file) { t_->init(file); }

void VorlanFilter::LoadDataFile()
{
    static_assert(HeaderSize == detail::RowTable<detail::FilterRow>::kNumberedHeaderSize);
    // Layout: index at 0, flag at 4, condition at 5, data from 6 to 125, data2 from 126 to 175,
    // and count at 176.
    t_->loadNumbered(detail::kDataFileMode, RecordSize, [](const unsigned char* r) {
        detail::FilterRow row;
        row.index = detail::readI32(r);
        row.flag = r[4];
        row.condition = r[5];
        row.data = readTextField(r + 6, kDataField);
        row.data2 = readTextField(r + 126, kData2Field);
        row.count = detail::readI32(r + 176);
        return row;
    });
}

// Writes a record with index 0 to the end of the list file. No index is taken, the rows in memory
// stay unchanged, and the result is always 0. lastError is handed to appendToListFile to report
// into.
std::int16_t VorlanFilter::AppendFilterData(const std::string& data, const std::string& data2, std::uint8_t flag,
                                            std::uint8_t condition, std::int32_t count)
{
    std::string record;
    appendRecord(record, 0, flag, condition, toUtf16(data), toUtf16(data2), count);
    detail::appendToListFile(t_->fileName, record, detail::kDataFileMode, t_->lastError);
    return 0;
}

std::int16_t VorlanFilter::AddFilterData(const std::string& data, const std::string& data2, std::uint8_t flag,
                                         std::uint8_t condition, std::int32_t count)
{
    auto& t = *t_;
    std::u16string text = toUtf16(data);
    // Blank data, or the same data already held undeleted with the same flag, gives 0 and adds
    // nothing. data2 and condition play no part in the test.
    if (isBlankText(text))
        return 0;
    for (const auto& r : t.rows)
        if (!r.del && r.flag == flag && r.data == text)
            return 0;
    detail::FilterRow row;
    row.index = t.takeNextIndex();
    row.flag = flag;
    row.condition = condition;
    row.data = std::move(text);
    row.data2 = toUtf16(data2);
    row.count = count;
    return t.append(std::move(row));
}

bool VorlanFilter::EditFilterDataByIndex(std::int32_t index, const std::string& data, const std::string& data2,
                                         std::uint8_t flag, std::uint8_t condition, std::int16_t count)
{
    std::u16string text = toUtf16(data);
    if (isBlankText(text))
        return false;
    // Always sets count and restores a deleted row. An index that no row holds changes nothing and
    // still gives true.
    if (auto* r = t_->findIndex(index)) {
        r->flag = flag;
        r->condition = condition;
        r->data = std::move(text);
        r->data2 = toUtf16(data2);
        r->count = count;
        r->del = false;
    }
    return true;
}

bool VorlanFilter::EditFilterDataByNumber(std::int16_t number, const std::string& data, const std::string& data2,
                                          std::uint8_t flag, std::uint8_t condition, std::int16_t count)
{
    std::u16string text = toUtf16(data);
    if (isBlankText(text) || !t_->held(number))
        return false;
    auto& r = t_->rows[static_cast<std::size_t>(number)];
    r.flag = flag;
    r.condition = condition;
    r.data = std::move(text);
    r.data2 = toUtf16(data2);
    // A count of -1 keeps the row's count.
    if (count != -1)
        r.count = count;
    return true;
}

bool VorlanFilter::DelFilterDataByIndex(std::int32_t index) { return t_->delByIndex(index); }

bool VorlanFilter::DelFilterDataByNumber(std::int16_t number) { return t_->delByNumber(number); }

bool VorlanFilter::SetCountByNumber(std::int16_t number, std::int32_t count) { return t_->setCount(number, count); }

bool VorlanFilter::SaveDataFile()
{
    auto record = [](std::string& bytes, const detail::FilterRow& r) {
        appendRecord(bytes, r.index, r.flag, r.condition, r.data, r.data2, r.count);
    };
    return t_->saveNumbered(detail::kDataFileMode, false, RecordSize, record);
}

void VorlanFilter::MoveFirst() { t_->cursor = -1; }

void VorlanFilter::ClearAll() { t_->clearAll(); }

bool VorlanFilter::GetNextData()
{
    if (!t_->advance())
        return false;
    const auto& r = *t_->atCursor();
    Filter_Number = t_->cursor;
    Filter_Index = r.index;
    Filter_Flag = r.flag;
    Filter_Condition = r.condition;
    Filter_Data = toUtf8(r.data);
    Filter_Data2 = toUtf8(r.data2);
    Filter_Count = r.count;
    Filter_Del = r.del;
    return true;
}

void VorlanFilter::AddCurrentCount() { t_->addCurrentCount(); }

std::int16_t VorlanFilter::GetFilterSize() const { return t_->rowCount(); }

std::int32_t VorlanFilter::LastIndex() const { return t_->lastIndex; }

const std::string& VorlanFilter::FileName() const { return t_->fileName; }

const std::string& VorlanFilter::LastError() const { return t_->lastError; }

} // namespace vorlan
