/*
 * Keeps a list of e-mail addresses in a RowTable, each with a flag byte and a count, and stores it
 * as a numbered list file of 109-byte records. Adding refuses a blank address or one already held
 * undeleted under the same flag. GetNextData walks the rows after MoveFirst and copies each one
 * into the Filter_ fields as UTF-8.
 */
#include "vorlan/TNWEmail.h"

#include "record_file.h"
#include "vorlan/text_field.h"

namespace vorlan {

namespace detail {
struct EmailRow {
    std::int32_t index = 0;
    std::uint8_t flag = 0;
    std::u16string email;
    std::int32_t count = 0;
    bool del = false;
};
} // namespace detail

namespace {
// The address field is 100 bytes, which holds at most 50 UTF-16 code units.
constexpr std::size_t kEmailField = 100;
}

TNWEmail::TNWEmail() : t_(std::make_unique<detail::RowTable<detail::EmailRow>>()) {}

TNWEmail::~TNWEmail() = default;

void TNWEmail::InitNerovaEmail(const std::string& file) { t_->init(file); }

void TNWEmail::LoadEmailFile()
{
    static_assert(HeaderSize == detail::RowTable<detail::EmailRow>::kNumberedHeaderSize);
    // Layout: index at 0, flag at 4, the address field from 5 to 104, and count at 105.
    t_->loadNumbered(detail::kDataFileMode, RecordSize, [](const unsigned char* r) {
        detail::EmailRow row;
        row.index = detail::readI32(r);
        row.flag = r[4];
        row.email = readTextField(r + 5, kEmailField);
        row.count = detail::readI32(r + 105);
        return row;
    });
}

// Gives 0 and adds nothing for a blank address, or for one already held undeleted with the same
// flag. The comparison is exact on UTF-16, so letter case counts.
std::int16_t TNWEmail::AddEmailData(const std::string& email, std::uint8_t flag, std::int32_t count)
{
    auto& t = *t_;
    std::u16string text = toUtf16(email);
    if (isBlankText(text))
        return 0;
    for (const auto& r : t.rows)
        if (!r.del && r.flag == flag && r.email == text)
            return 0;
    detail::EmailRow row;
    row.index = t.takeNextIndex();
    row.flag = flag;
    row.email = std::move(text);
    row.count = count;
    return t.append(std::move(row));
}

// Unlike the by-number edit, this one always sets count and restores a deleted row. An index that
// no row holds changes nothing and still gives true.
bool TNWEmail::EditEmailDataByIndex(std::int32_t index, const std::string& email, std::uint8_t flag,
                                    std::int16_t count)
{
    std::u16string text = toUtf16(email);
    if (isBlankText(text))
        return false;
    if (auto* r = t_->findIndex(index)) {
        r->flag = flag;
        r->email = std::move(text);
        r->count = count;
        r->del = false;
    }
    return true;
}

bool TNWEmail::EditEmailDataByNumber(std::int16_t number, const std::string& email, std::uint8_t flag,
                                     std::int16_t count)
{
    std::u16string text = toUtf16(email);
    if (isBlankText(text) || !t_->held(number))
        return false;
    auto& r = t_->rows[static_cast<std::size_t>(number)];
    r.flag = flag;
    r.email = std::move(text);
    // A count of -1 keeps the row's count.
    if (count != -1)
        r.count = count;
    return true;
}

bool TNWEmail::DelEmailDataByIndex(std::int32_t index) { return t_->delByIndex(index); }

bool TNWEmail::DelEmailDataByNumber(std::int16_t number) { return t_->delByNumber(number); }

bool TNWEmail::SetCountByNumber(std::int16_t number, std::int32_t count) { return t_->setCount(number, count); }

bool TNWEmail::SaveEmailFile()
{
    auto record = [](std::string& bytes, const detail::EmailRow& r) {
        detail::appendI32(bytes, r.index);
        detail::appendU8(bytes, r.flag);
        appendTextField(bytes, r.email, kEmailField);
        detail::appendI32(bytes, r.count);
    };
    return t_->saveNumbered(detail::kDataFileMode, false, RecordSize, record);
}

void TNWEmail::MoveFirst() { t_->cursor = -1; }

bool TNWEmail::GetNextData()
{
    if (!t_->advance())
        return false;
    const auto& r = *t_->atCursor();
    Filter_Number = t_->cursor;
    Filter_Index = r.index;
    Filter_Flag = r.flag;
    Filter_Email = toUtf8(r.email);
    Filter_Count = r.count;
    Filter_Del = r.del;
    return true;
}

void TNWEmail::AddCurrentCount() { t_->addCurrentCount(); }

void TNWEmail::ClearAll() { t_->clearAll(); }

std::int16_t TNWEmail::RowCount() const { return t_->rowCount(); }

std::int32_t TNWEmail::LastIndex() const { return t_->lastIndex; }

const std::string& TNWEmail::FileName() const { return t_->fileName; }

const std::string& TNWEmail::LastError() const { return t_->lastError; }

} // namespace vorlan
