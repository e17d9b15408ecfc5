#pragma once
// TNWFilter: the online filter rules held from one data file of 439-byte records.
//
// File: a 14-byte header (Filter_Version as a 10-byte text field, at most 5 characters; LastIndex),
// then records of
//   Index (i32) | Filter (u8) | Grade (u8) | Property (40) | Word (120) | Condition (u8) |
//   Property2 (40) | Word2 (120) | Condition2 (u8) | Process (u8) | Folder (60) | Comment (40) |
//   Flag (i16) | Use (i16) | Expand (i16) | Count (i32)
// where (n) is an n-byte text field. Flag, Use and Expand are 16-bit Booleans: 0 false, -1 true.
// The Add and Edit members test nothing; a rule editor asks CheckSameInsertFilter and
// CheckSameEditFilter first.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/component.h"

namespace vorlan {

namespace detail {
struct RuleRow;
template <class Row> struct RowTable;
} // namespace detail

class TNWFilter : public Component {
public:
    static constexpr std::string_view ClassId = "{CA4A8693-1A37-4E9D-9C53-C4357065354E}";
    static constexpr std::string_view InterfaceId = "{3FEDB1FA-910A-4E76-B3E7-C596DA1A5960}";
    static constexpr std::string_view ProgId = "Vorlan.TNWFilter";
    static constexpr std::size_t RecordSize = 439;
    static constexpr std::size_t HeaderSize = 14;
    static constexpr std::int16_t True = -1;
    static constexpr std::int16_t False = 0;

    TNWFilter();
    ~TNWFilter() override;
    TNWFilter(const TNWFilter&) = delete;
    TNWFilter& operator=(const TNWFilter&) = delete;

    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // The current row, and the list's version text. Writing the row fields changes no row;
    // Filter_Version is what the next save writes into the header.
    std::int32_t Filter_Index = 0;
    std::uint8_t Filter_Grade = 0;
    std::string Filter_Property;
    std::string Filter_Word;
    std::uint8_t Filter_Condition = 0;
    std::string Filter_Property2;
    std::string Filter_Word2;
    std::uint8_t Filter_Condition2 = 0;
    std::uint8_t Filter_Process = 0;
    std::string Filter_Folder;
    std::string Filter_Comment;
    std::int16_t Filter_Flag = 0;
    std::int16_t Filter_Use = 0;
    std::int16_t Filter_Expand = 0;
    std::int32_t Filter_Count = 0;
    std::int16_t Filter_Number = 0;
    bool Filter_Del = false;
    std::uint8_t Filter_Filter = 0;
    std::string Filter_Version;

    void InitNerovaFilter(const std::string& file);
    void LoadFilterFile();
    // The new row's position, or -1 when the list is full.
    std::int16_t AddFilterData(std::uint8_t filter, std::uint8_t grade, const std::string& property,
                               const std::string& word, std::uint8_t condition, const std::string& property2,
                               const std::string& word2, std::uint8_t condition2, std::uint8_t process,
                               const std::string& folder, const std::string& comment, std::int16_t flag,
                               std::int16_t use, std::int16_t expand, std::int32_t count);
    // Writes every value into the first row with this stored number; True (also when none has it).
    bool EditFilterDataByIndex(std::int32_t index, std::uint8_t filter, std::uint8_t grade,
                               const std::string& property, const std::string& word, std::uint8_t condition,
                               const std::string& property2, const std::string& word2, std::uint8_t condition2,
                               std::uint8_t process, const std::string& folder, const std::string& comment,
                               std::int16_t flag, std::int16_t use, std::int16_t expand, std::int32_t count);
    // Writes every value (Count unless -1) into the row at `number`; False for a position not held.
    bool EditFilterDataByNumber(std::int16_t number, std::uint8_t filter, std::uint8_t grade,
                                const std::string& property, const std::string& word, std::uint8_t condition,
                                const std::string& property2, const std::string& word2, std::uint8_t condition2,
                                std::uint8_t process, const std::string& folder, const std::string& comment,
                                std::int16_t flag, std::int16_t use, std::int16_t expand, std::int32_t count);
    bool DelFilterDataByIndex(std::int32_t index);
    bool DelFilterDataByNumber(std::int16_t number);
    bool SetCountByNumber(std::int16_t number, std::int32_t count);
    // True when a live row has the same Filter, Word, Property, Property2, Word2, Expand,
    // Condition and Condition2 (texts code unit for code unit, letter case counting).
    bool CheckSameInsertFilter(std::uint8_t filter, const std::string& word, const std::string& property,
                               const std::string& property2, const std::string& word2, std::int16_t expand,
                               std::uint8_t condition, std::uint8_t condition2) const;
    // The same test with the row at `number` (the rule being edited) left out.
    bool CheckSameEditFilter(std::uint8_t filter, std::int16_t number, const std::string& word,
                             const std::string& property, const std::string& property2, const std::string& word2,
                             std::int16_t expand, std::uint8_t condition, std::uint8_t condition2) const;
    // False when the file cannot be written; the old file then stays whole (see LastError()).
    bool SaveFilterFile();
    void MoveFirst();
    bool GetNextData();
    // Copies the row at `number` into the current-row fields; nothing for a position not held.
    void GetFilterByNumber(std::int16_t number);
    void AddCurrentCount();
    void ClearAll();

    std::int16_t RowCount() const;
    std::int32_t LastIndex() const;
    const std::string& FileName() const;
    const std::string& LastError() const;

private:
    bool same(std::uint8_t filter, long skip, const std::string& word, const std::string& property,
              const std::string& property2, const std::string& word2, std::int16_t expand, std::uint8_t condition,
              std::uint8_t condition2) const;
    std::unique_ptr<detail::RowTable<detail::RuleRow>> t_;
};

} // namespace vorlan
