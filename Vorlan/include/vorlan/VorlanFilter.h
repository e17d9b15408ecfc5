#pragma once
// VorlanFilter: a list of site patterns, keywords or visit-log entries held from one data file of
// 180-byte records (site lists, recommended sites, keyword list, visit logs).
//
// File: an 8-byte header (Reserved, always 0; LastIndex), then records of
//   Index (i32) | Flag (u8) | Condition (u8) | Data (120-byte text field) | Data2 (50) | Count (i32).
// Texts cross this interface as UTF-8 and are held whole in memory; the file keeps the first 60
// (Data) and 25 (Data2) UTF-16 code units.
//
// Rows have two keys: the position (`Number`, 0-based, kept for the object's life since deleting
// only marks a row) and the stored number (`Index`, given by Add as LastIndex + 1 and kept through
// every save and load). At most 32761 rows are held; an Add beyond gives -1.
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/component.h"

namespace vorlan {

// Flags of the rows of the site lists and the keyword list, and the Count values with a meaning.
namespace rowflag {
inline constexpr std::uint8_t kSiteBlock = 1;     // website.dat: a blocked site; bs.dat's rows carry it
inline constexpr std::uint8_t kSiteAllow = 2;     // website.dat: an allowed site; ws.dat's and webwhite.dat's rows
inline constexpr std::uint8_t kKeywordText = 3;   // webfilter.dat: sought in the page's text
inline constexpr std::uint8_t kKeywordSource = 5; // webfilter.dat: sought in the page's source
} // namespace rowflag
inline constexpr std::int32_t kRecommendedOn = 0;  // webwhite.dat Count: the site takes part
inline constexpr std::int32_t kRecommendedOff = 1; // switched off by the parent
inline constexpr std::int32_t kKeywordDefaultWeight = 3; // webfilter.dat Count 0 weighs this much

namespace detail {
struct FilterRow;
template <class Row> struct RowTable;
} // namespace detail

class VorlanFilter : public Component {
public:
    static constexpr std::string_view ClassId = "{6F1CDCF6-58FB-4074-B1F3-2D302E1E6D52}";
    static constexpr std::string_view InterfaceId = "{24035D91-E876-4A69-BAC1-3DA130AB0E13}";
    static constexpr std::string_view ProgId = "Vorlan.VorlanFilter";
    static constexpr std::size_t RecordSize = 180;
    static constexpr std::size_t HeaderSize = 8;

    VorlanFilter();
    ~VorlanFilter() override;
    VorlanFilter(const VorlanFilter&) = delete;
    VorlanFilter& operator=(const VorlanFilter&) = delete;

    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // The current row of a walk. Writing these changes no row.
    std::int16_t Filter_Number = 0;
    std::int32_t Filter_Index = 0;
    std::uint8_t Filter_Flag = 0;
    std::uint8_t Filter_Condition = 0;
    std::string Filter_Data;
    std::string Filter_Data2;
    std::int32_t Filter_Count = 0;
    bool Filter_Del = false;

    // Names the data file (full path) and empties the list; the cursor stays where it was.
    void InitNerovaData(const std::string& file);
    // Appends the file's records to the list. A missing file is left behind empty; a file whose
    // Reserved value is not 0, or that cannot be read, adds no rows.
    void LoadDataFile();
    // Writes one record with stored number 0 after the file's last byte, without loading it;
    // an empty or missing file stays empty. Always 0.
    std::int16_t AppendFilterData(const std::string& data, const std::string& data2, std::uint8_t flag,
                                  std::uint8_t condition, std::int32_t count);
    // The new row's position; 0 (nothing added) for a blank Data or a live row of the same Flag
    // and Data; -1 when the list is full.
    std::int16_t AddFilterData(const std::string& data, const std::string& data2, std::uint8_t flag,
                               std::uint8_t condition, std::int32_t count);
    // Writes the values (Count widened) into the first row with this stored number and clears its
    // delete mark; False for a blank Data, True otherwise (also when no row has the number).
    bool EditFilterDataByIndex(std::int32_t index, const std::string& data, const std::string& data2,
                               std::uint8_t flag, std::uint8_t condition, std::int16_t count);
    // Writes the values into the row at `number` (Count unless -1); False for a blank Data or a
    // position that is not held.
    bool EditFilterDataByNumber(std::int16_t number, const std::string& data, const std::string& data2,
                                std::uint8_t flag, std::uint8_t condition, std::int16_t count);
    bool DelFilterDataByIndex(std::int32_t index);
    bool DelFilterDataByNumber(std::int16_t number);
    bool SetCountByNumber(std::int16_t number, std::int32_t count);
    // Replaces the file with the header and the live rows. False when the file cannot be written;
    // the old file then stays whole and LastError() tells why.
    bool SaveDataFile();
    void MoveFirst();
    void ClearAll();
    bool GetNextData();
    void AddCurrentCount();
    std::int16_t GetFilterSize() const;

    // State for callers and tests.
    std::int32_t LastIndex() const;
    const std::string& FileName() const;
    const std::string& LastError() const;

private:
    std::unique_ptr<detail::RowTable<detail::FilterRow>> t_;
};

} // namespace vorlan
