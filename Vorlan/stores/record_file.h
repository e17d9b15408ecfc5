#pragma once
// The frame that the list stores share: the row table with its positions, stored numbers, delete
// marks and cursor, little-endian field access, and the file reads and replacing writes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorlan::detail {

// Positions are signed 16-bit: positions 0 to 32760.
inline constexpr std::size_t kMaxRows = 32761;
inline constexpr std::size_t kInitialRoom = 51;

inline std::int32_t addWrapping(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Little-endian fields.
inline std::int32_t readI32(const unsigned char* p)
{
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}
inline std::int16_t readI16(const unsigned char* p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline void appendI32(std::string& out, std::int32_t value)
{
    auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void appendI16(std::string& out, std::int16_t value)
{
    auto v = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void appendU8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }

// Mode of a data file the stores make: the family's lists, logs and accounts are their user's own.
inline constexpr unsigned kDataFileMode = 0600;

// Reads a list file: opens it (a missing file is created empty with `createMode`), gives the
// header bytes to `header` (`header` giving false ends the read), then each whole record to
// `record` until the file ends or `record` gives false. Never reads past what the file holds.
// Gives what of the file was not read, in one line that names the file (empty when the file was
// read whole, or is new or empty): a file that cannot be opened, one cut in its header or whose
// header `header` refused, a cut record at its end, records that `record` refused (past the row
// limit), a symbolic link in its place that leads to no file (never followed to make one).
// Temporary files that a killed save left beside the file are removed first.
std::string readListFile(const std::string& path, unsigned createMode, std::size_t headerSize, std::size_t recordSize,
                         const std::function<bool(const unsigned char*)>& header,
                         const std::function<bool(const unsigned char*)>& record);

// Replaces the file with `bytes` (see quillo::platform::replaceFileAtomically), after removing
// temporary files that a killed save left beside it. On failure the old file stays whole and
// `error` tells why.
bool replaceFile(const std::string& path, std::string_view bytes, unsigned mode, bool forceMode, std::string& error);

// Writes `bytes` after the last byte of the file, which is created empty when missing (a link that
// leads to no file is an error); nothing is written to an empty file.
bool appendToListFile(const std::string& path, std::string_view bytes, unsigned createMode, std::string& error);

template <class Row>
struct RowTable {
    std::string fileName;
    std::vector<Row> rows;
    std::int32_t lastIndex = 0;
    std::int16_t cursor = 0; // a new object's cursor is 0; walks begin with MoveFirst
    std::string lastError;

    RowTable() { rows.reserve(kInitialRoom); }

    void init(const std::string& file)
    {
        fileName = file;
        rows.clear();
        rows.shrink_to_fit();
        rows.reserve(kInitialRoom);
        lastIndex = 0;
    }

    void clearAll()
    {
        rows.clear();
        cursor = -1;
    }

    std::int16_t rowCount() const { return static_cast<std::int16_t>(rows.size()); }

    bool held(long number) const { return number >= 0 && number < static_cast<long>(rows.size()); }

    // Gives the next stored number; the number is used up whether or not a row gets it.
    std::int32_t takeNextIndex()
    {
        lastIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(lastIndex) + 1u);
        return lastIndex;
    }

    // Appends a row; its position, or -1 when the table is full.
    std::int16_t append(Row row)
    {
        if (rows.size() >= kMaxRows)
            return -1;
        row.del = false;
        rows.push_back(std::move(row));
        return static_cast<std::int16_t>(rows.size() - 1);
    }

    Row* findIndex(std::int32_t index)
    {
        for (Row& r : rows)
            if (r.index == index)
                return &r;
        return nullptr;
    }

    bool delByIndex(std::int32_t index)
    {
        if (Row* r = findIndex(index)) {
            r->del = true;
            return true;
        }
        return false;
    }

    bool delByNumber(long number)
    {
        if (!held(number))
            return false;
        rows[static_cast<std::size_t>(number)].del = true;
        return true;
    }

    // Moves the cursor to the next row; false (nothing moved) after the last row.
    bool advance()
    {
        if (cursor < rowCount() - 1) {
            ++cursor;
            return true;
        }
        return false;
    }

    Row* atCursor() { return held(cursor) ? &rows[static_cast<std::size_t>(cursor)] : nullptr; }

    bool setCount(long number, std::int32_t count)
    {
        if (!held(number))
            return false;
        rows[static_cast<std::size_t>(number)].count = count;
        return true;
    }

    // Counts one more use of the row at the cursor (wrapping like the stored 32-bit number).
    void addCurrentCount()
    {
        if (Row* r = atCursor())
            r->count = addWrapping(r->count, 1);
    }

    // The header that most lists begin with: a zero word, then the last stored number. A file that
    // begins otherwise is not read.
    static constexpr std::size_t kNumberedHeaderSize = 8;
    bool readNumberedHeader(const unsigned char* h)
    {
        if (readI32(h) != 0)
            return false;
        lastIndex = readI32(h + 4);
        return true;
    }
    void appendNumberedHeader(std::string& out) const
    {
        appendI32(out, 0);
        appendI32(out, lastIndex);
    }

    // Reads the table's file: `header` takes the header bytes, `parse` makes a row of each record.
    // Reading ends at the file's end or when the table is full. lastError tells what of a damaged
    // file was dropped, and is empty after a whole file.
    template <class Parse>
    void load(unsigned createMode, std::size_t headerSize, std::size_t recordSize,
              const std::function<bool(const unsigned char*)>& header, Parse parse)
    {
        lastError = readListFile(fileName, createMode, headerSize, recordSize, header,
                                 [&](const unsigned char* p) { return append(parse(p)) >= 0; });
    }

    // Reads a file that begins with the numbered header.
    template <class Parse>
    void loadNumbered(unsigned createMode, std::size_t recordSize, Parse parse)
    {
        load(createMode, kNumberedHeaderSize, recordSize,
             [this](const unsigned char* h) { return readNumberedHeader(h); }, std::move(parse));
    }

    // Writes the header and every row not marked deleted, then replaces the file with them.
    // `record` may give false (it has set lastError) to leave the file as it was.
    template <class Header, class Record>
    bool save(unsigned mode, bool forceMode, std::size_t headerSize, std::size_t recordSize, Header header,
              Record record)
    {
        std::string bytes;
        bytes.reserve(headerSize + rows.size() * recordSize);
        header(bytes);
        for (const Row& r : rows) {
            if (r.del)
                continue;
            if constexpr (std::is_void_v<std::invoke_result_t<Record&, std::string&, const Row&>>)
                record(bytes, r);
            else if (!record(bytes, r))
                return false;
        }
        return replaceFile(fileName, bytes, mode, forceMode, lastError);
    }

    // Saves a file that begins with the numbered header.
    template <class Record>
    bool saveNumbered(unsigned mode, bool forceMode, std::size_t recordSize, Record record)
    {
        return save(mode, forceMode, kNumberedHeaderSize, recordSize,
                    [this](std::string& out) { appendNumberedHeader(out); }, std::move(record));
    }
};

} // namespace vorlan::detail
