#pragma once
// TNWEmail: a list of e-mail addresses held from one data file of 109-byte records (friends and
// blocked senders, the sender black list).
//
// File: an 8-byte header (Reserved, always 0; LastIndex), then records of
//   Index (i32) | Flag (u8) | Email (100-byte text field, 50 UTF-16 code units) | Count (i32).
// Rows, positions, stored numbers, delete marks and the cursor work as in VorlanFilter.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/component.h"

namespace vorlan {

namespace detail {
struct EmailRow;
template <class Row> struct RowTable;
} // namespace detail

class TNWEmail : public Component {
public:
    static constexpr std::string_view ClassId = "{C1F0E63E-A49C-48B9-A57F-0DF340F1A6E7}";
    static constexpr std::string_view InterfaceId = "{39344A3F-CE86-4E88-B648-F739E18DEAEC}";
    static constexpr std::string_view ProgId = "Vorlan.TNWEmail";
    static constexpr std::size_t RecordSize = 109;
    static constexpr std::size_t HeaderSize = 8;

    TNWEmail();
    ~TNWEmail() override;
    TNWEmail(const TNWEmail&) = delete;
    TNWEmail& operator=(const TNWEmail&) = delete;

    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // The current row of a walk. Writing these changes no row.
    std::int16_t Filter_Number = 0;
    std::int32_t Filter_Index = 0;
    std::uint8_t Filter_Flag = 0;
    std::string Filter_Email;
    std::int32_t Filter_Count = 0;
    bool Filter_Del = false;

    void InitNerovaEmail(const std::string& file);
    void LoadEmailFile();
    // The new row's position; 0 (nothing added) for a blank Email or a live row of the same Flag
    // and Email; -1 when the list is full.
    std::int16_t AddEmailData(const std::string& email, std::uint8_t flag, std::int32_t count);
    bool EditEmailDataByIndex(std::int32_t index, const std::string& email, std::uint8_t flag, std::int16_t count);
    bool EditEmailDataByNumber(std::int16_t number, const std::string& email, std::uint8_t flag, std::int16_t count);
    bool DelEmailDataByIndex(std::int32_t index);
    bool DelEmailDataByNumber(std::int16_t number);
    bool SetCountByNumber(std::int16_t number, std::int32_t count);
    // False when the file cannot be written; the old file then stays whole (see LastError()).
    bool SaveEmailFile();
    void MoveFirst();
    bool GetNextData();
    void AddCurrentCount();
    void ClearAll();

    std::int16_t RowCount() const;
    std::int32_t LastIndex() const;
    const std::string& FileName() const;
    const std::string& LastError() const;

private:
    std::unique_ptr<detail::RowTable<detail::EmailRow>> t_;
};

} // namespace vorlan
