#pragma once
// BrisaAccount: the family's webmail accounts held from one data file of 405-byte records.
//
// File: an 8-byte header (Reserved, always 0; LastIndex), then records of
//   Index (i32) | Display | Account | MailID | Pwd | Server (80-byte text fields) | Grade (u8).
// Texts reach the file as their first 40 UTF-16 code units. Grade 1 is a parent's account,
// 2 a child's.
//
// The password is plain text in memory (rows and Filter_Pwd) and protected in the file: sealed
// under the installation's key and packed into the Pwd field. A Pwd field in plain text (an older
// file) loads as the password and is protected at the next save. A protected field that this
// installation cannot open loads as an empty password and is written back unchanged until a new
// password is given. A password of more than MaxPasswordBytes UTF-8 bytes cannot be protected
// in the field and is refused by the Add and Edit members.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/component.h"

namespace vorlan {

namespace detail {
struct AccountRow;
template <class Row> struct RowTable;
} // namespace detail

class BrisaAccount : public Component {
public:
    static constexpr std::string_view ClassId = "{BC5D1AB3-4903-47A2-8A64-0F707847DBBE}";
    static constexpr std::string_view InterfaceId = "{137F9028-5E39-4E8A-BB31-56ABD25D9778}";
    static constexpr std::string_view ProgId = "Vorlan.BrisaAccount";
    static constexpr std::size_t RecordSize = 405;
    static constexpr std::size_t HeaderSize = 8;
    // The longest password that the protected field holds: 45 bytes of UTF-8 (45 ASCII characters,
    // 15 Hangul syllables).
    static constexpr std::size_t MaxPasswordBytes = 45;
    // The lock (a lock file of the run folder) that every program holds while it writes the account
    // list: the spam checker writing back the examined mail ids, the manager's account dialogs.
    static constexpr std::string_view WriterLock = "account-list";
    // The account's grade (the Grade field): a parent's account or a child's.
    static constexpr std::uint8_t ParentGrade = 1;
    static constexpr std::uint8_t ChildGrade = 2;

    BrisaAccount();
    ~BrisaAccount() override;
    BrisaAccount(const BrisaAccount&) = delete;
    BrisaAccount& operator=(const BrisaAccount&) = delete;

    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // The current row. Writing these changes no row.
    std::int16_t Filter_Number = 0;
    std::int32_t Filter_Index = 0;
    std::string Filter_Display;
    std::string Filter_Account;
    std::string Filter_MailID;
    std::string Filter_Pwd;
    std::string Filter_Server;
    std::uint8_t Filter_Grade = 0;
    bool Filter_Del = false;
    // The row's password is protected under a key this installation does not hold (or its key is
    // damaged): Filter_Pwd is then empty, and is not the account's password.
    bool Filter_PwdUnreadable = false;

    void InitNerovaData(const std::string& file);
    void LoadDataFile();
    // Writes the six values into the first row with this stored number; True also when none has
    // it. False (nothing changed) only for a password longer than MaxPasswordBytes.
    bool EditAccountByIndex(std::int32_t index, const std::string& display, const std::string& account,
                            const std::string& mailId, const std::string& pwd, const std::string& server,
                            std::uint8_t grade);
    // Writes the six values into the row at `number`; False for a position not held or a password
    // longer than MaxPasswordBytes.
    bool EditAccountByNumber(std::int16_t number, const std::string& display, const std::string& account,
                             const std::string& mailId, const std::string& pwd, const std::string& server,
                             std::uint8_t grade);
    // The new row's position; -1 when the list is full or the password is longer than
    // MaxPasswordBytes (see LastError()).
    std::int16_t AddAccountData(const std::string& display, const std::string& account, const std::string& mailId,
                                const std::string& pwd, const std::string& server, std::uint8_t grade);
    bool DelAccountByIndex(std::int32_t index);
    bool DelAccounByNumber(std::int16_t number);
    // Replaces the file with the live rows, passwords protected. False when the file cannot be
    // written or a password cannot be protected; the old file then stays whole (see LastError()).
    bool SaveDataFile();
    void MoveFirst();
    void ClearAll();
    bool GotoDataByNumber(std::int16_t number);
    bool GetNextData();
    std::int16_t GetAccountSize() const;

    // True when the password fits the protected field.
    static bool PasswordFits(const std::string& pwd);

    std::int32_t LastIndex() const;
    const std::string& FileName() const;
    const std::string& LastError() const;

private:
    void copyRow(std::int16_t number);
    std::unique_ptr<detail::RowTable<detail::AccountRow>> t_;
};

} // namespace vorlan
