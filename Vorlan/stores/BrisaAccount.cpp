/*
 * Keeps an account list in memory as rows of a RowTable and stores it as a numbered list file of
 * 405-byte records, with each password sealed by the installation's secret. Rows come in through
 * LoadDataFile or the Add and Edit calls, and those calls normalize the password and check its
 * size first. SaveDataFile seals each password again, and a field that could not be opened at load
 * is written back unchanged. MoveFirst with GetNextData, or GotoDataByNumber, copies one row into
 * the Filter_ fields as UTF-8. Failures leave their reason in LastError.
 */
#include "vorlan/BrisaAccount.h"

#include <optional>

#include "password_field.h"
#include "quillo/platform/result.h"
#include "quillo/platform/secret.h"
#include "record_file.h"
#include "vorlan/text_field.h"

namespace vorlan {

namespace detail {
// One account as held in memory, with texts in UTF-16 as they sit in the fields. index is the
// row's stored identifier and differs from its position (number) in the table's rows.
struct AccountRow {
    std::int32_t index = 0;
    std::u16string display;
    std::u16string account;
    std::u16string mailId;
    std::string pwd; // plain, UTF-8
    std::u16string server;
    std::uint8_t grade = 0;
    bool del = false;
    // A protected Pwd field that this installation could not open: written back as it stands
    // while the row's password stays empty.
    std::optional<std::u16string> unopened;
};
} // namespace detail

// Keeps the limit that callers see through MaxPasswordBytes and PasswordFits equal to the one in
// detail, so neither can change without the other.
static_assert(BrisaAccount::MaxPasswordBytes == detail::kMaxPasswordBytes);

namespace {

// Width in bytes of each of the five text fields of a record, which holds at most 40 UTF-16 code
// units.
constexpr std::size_t kField = 80;

// Passwords are held as the UTF-8 that their UTF-16 form gives back, so that what is measured is
// what is sealed.
std::string normalized(const std::string& text) { return toUtf8(toUtf16(text)); }

// Overwrites the editable values; index and del stay as they are. The raw unopened field is kept
// only while both the held password and the new one are empty. So an edit with an empty password
// writes the old sealed field back unchanged, and a non-empty password drops it.
void assign(detail::AccountRow& r, const std::string& display, const std::string& account,
            const std::string& mailId, std::string pwd, const std::string& server, std::uint8_t grade)
{
    r.display = toUtf16(display);
    r.account = toUtf16(account);
    r.mailId = toUtf16(mailId);
    if (!pwd.empty() || !r.pwd.empty())
        r.unopened.reset();
    r.pwd = std::move(pwd);
    r.server = toUtf16(server);
    r.grade = grade;
}

std::string tooLong()
{
    return "the password is longer than " + std::to_string(BrisaAccount::MaxPasswordBytes) +
           " bytes and cannot be stored protected";
}

// The password as it is held, or why it cannot be protected.
quillo::Result<std::string> acceptedPassword(const std::string& pwd)
{
    // The password is measured after the UTF-16 round trip. A stray byte 0xFF takes one byte here
    // but becomes U+FFFD, which is three bytes (EF BF BD), so a password can grow past the limit.
    std::string plain = normalized(pwd);
    if (plain.size() > BrisaAccount::MaxPasswordBytes)
        return quillo::fail(tooLong());
    return plain;
}

} // namespace

// Applies the same test as acceptedPassword without recording an error.
bool BrisaAccount::PasswordFits(const std::string& pwd) { return normalized(pwd).size() <= MaxPasswordBytes; }

BrisaAccount::BrisaAccount() : t_(std::make_unique<detail::RowTable<detail::AccountRow>>()) {}

BrisaAccount::~BrisaAccount() = default;

void BrisaAccount::InitNerovaData(const std::string& file) { t_->init(file); }

void BrisaAccount::LoadDataFile()
{
    // The numbered loader reads the header itself, so the class's header size must equal the size
    // that loader expects.
    static_assert(HeaderSize == detail::RowTable<detail::AccountRow>::kNumberedHeaderSize);
    // Offsets step past the 4-byte index and then 80 bytes per text field, ending with the grade
    // byte at 404: 405 bytes, as SaveDataFile writes them.
    t_->loadNumbered(detail::kDataFileMode, RecordSize, [](const unsigned char* p) {
        detail::AccountRow r;
        r.index = detail::readI32(p);
        r.display = readTextField(p + 4, kField);
        r.account = readTextField(p + 84, kField);
        r.mailId = readTextField(p + 164, kField);
        std::u16string pwd = readTextField(p + 244, kField);
        // A field that unpacks as sealed is opened with the installation's secret. If it cannot be
        // opened, its raw text goes to unopened and the password stays empty, so SaveDataFile can
        // write it back as read.
        if (auto sealed = detail::unpackSealed(pwd)) {
            if (auto plain = quillo::platform::openSecret(*sealed))
                r.pwd = normalized(*plain);
            else
                r.unopened = std::move(pwd);
        } else {
            r.pwd = toUtf8(pwd); // an older file's plain-text password
        }
        r.server = readTextField(p + 324, kField);
        r.grade = p[404];
        return r;
    });
}

bool BrisaAccount::EditAccountByIndex(std::int32_t index, const std::string& display, const std::string& account,
                                      const std::string& mailId, const std::string& pwd, const std::string& server,
                                      std::uint8_t grade)
{
    // The password is checked before the row is looked up, so a too-long one leaves the row
    // untouched. An index that no row holds changes nothing and still gives true.
    auto plain = acceptedPassword(pwd);
    if (!plain) {
        t_->lastError = plain.error().message;
        return false;
    }
    if (auto* r = t_->findIndex(index))
        assign(*r, display, account, mailId, std::move(*plain), server, grade);
    return true;
}

bool BrisaAccount::EditAccountByNumber(std::int16_t number, const std::string& display, const std::string& account,
                                       const std::string& mailId, const std::string& pwd, const std::string& server,
                                       std::uint8_t grade)
{
    // The position is checked first, so a bad number gives false without setting LastError.
    if (!t_->held(number))
        return false;
    auto plain = acceptedPassword(pwd);
    if (!plain) {
        t_->lastError = plain.error().message;
        return false;
    }
    assign(t_->rows[static_cast<std::size_t>(number)], display, account, mailId, std::move(*plain), server, grade);
    return true;
}

std::int16_t BrisaAccount::AddAccountData(const std::string& display, const std::string& account,
                                          const std::string& mailId, const std::string& pwd,
                                          const std::string& server, std::uint8_t grade)
{
    auto plain = acceptedPassword(pwd);
    if (!plain) {
        t_->lastError = plain.error().message;
        return -1;
    }
    detail::AccountRow r;
    assign(r, display, account, mailId, std::move(*plain), server, grade);
    r.index = t_->takeNextIndex();
    std::int16_t at = t_->append(std::move(r));
    // A negative result from append means there is no room; the caller gets that value back.
    if (at < 0)
        t_->lastError = "the account list is full";
    return at;
}

bool BrisaAccount::DelAccountByIndex(std::int32_t index) { return t_->delByIndex(index); }

bool BrisaAccount::DelAccounByNumber(std::int16_t number) { return t_->delByNumber(number); }

bool BrisaAccount::SaveDataFile()
{
    auto& t = *t_;
    // The whole password field is built before any byte is appended. A row that fails leaves bytes
    // as they were and returns false with its reason in lastError.
    auto record = [&](std::string& bytes, const detail::AccountRow& r) {
        std::u16string pwdField;
        if (r.unopened && r.pwd.empty()) {
            pwdField = *r.unopened;
        } else {
            // Passwords loaded as plain text or opened from sealed fields never went through
            // acceptedPassword, so the limit is checked again here.
            if (r.pwd.size() > MaxPasswordBytes) {
                t.lastError = "the password of account \"" + toUtf8(r.account) + "\": " + tooLong();
                return false;
            }
            auto sealed = quillo::platform::sealSecret(r.pwd);
            if (!sealed) {
                t.lastError = "the installation's key cannot be read or made";
                return false;
            }
            pwdField = detail::packSealed(*sealed);
            if (pwdField.empty()) {
                t.lastError = "the sealed password does not fit its field";
                return false;
            }
        }
        detail::appendI32(bytes, r.index);
        appendTextField(bytes, r.display, kField);
        appendTextField(bytes, r.account, kField);
        appendTextField(bytes, r.mailId, kField);
        appendTextField(bytes, pwdField, kField);
        appendTextField(bytes, r.server, kField);
        detail::appendU8(bytes, r.grade);
        return true;
    };
    // This store passes true and its writer returns a result; the other stores pass false and
    // their writers return nothing.
    return t.saveNumbered(detail::kDataFileMode, true, RecordSize, record);
}

// A cursor of -1 stands before the first row; GetNextData advances from there.
void BrisaAccount::MoveFirst() { t_->cursor = -1; }

void BrisaAccount::ClearAll() { t_->clearAll(); }

// Copies one row into the Filter_ fields. The row is taken without a bounds test, so callers check
// the number first.
void BrisaAccount::copyRow(std::int16_t number)
{
    const auto& r = t_->rows[static_cast<std::size_t>(number)];
    Filter_Number = number;
    Filter_Index = r.index;
    Filter_Display = toUtf8(r.display);
    Filter_Account = toUtf8(r.account);
    Filter_MailID = toUtf8(r.mailId);
    Filter_Pwd = r.pwd;
    // True only for a sealed field that could not be opened and has not been replaced, which is
    // why Filter_Pwd is empty in that case.
    Filter_PwdUnreadable = r.unopened.has_value() && r.pwd.empty();
    Filter_Server = toUtf8(r.server);
    Filter_Grade = r.grade;
    Filter_Del = r.del;
}

bool BrisaAccount::GotoDataByNumber(std::int16_t number)
{
    if (!t_->held(number))
        return false;
    copyRow(number);
    return true;
}

bool BrisaAccount::GetNextData()
{
    if (!t_->advance())
        return false;
    copyRow(t_->cursor);
    return true;
}

std::int16_t BrisaAccount::GetAccountSize() const { return t_->rowCount(); }

std::int32_t BrisaAccount::LastIndex() const { return t_->lastIndex; }

const std::string& BrisaAccount::FileName() const { return t_->fileName; }

const std::string& BrisaAccount::LastError() const { return t_->lastError; }

} // namespace vorlan
