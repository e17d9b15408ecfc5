#pragma once
// The parsed header block of one message part: the fields the classifier, the online rules, the
// header reader and the loader need, the Content-Type parameters and every raw line.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vnlib::mail {

// A date and time as a day count from 30 December 1899 00:00, with its parts and a valid flag.
struct MailDate {
    double Value = 0.0;
    bool Valid = true;
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

// Parses a date-time text such as "15 Dec 2003 23:30:00" (no time zone applied). An empty text or
// a text that is no date gives an invalid date.
MailDate ParseDateText(std::string_view text);

struct AddressItem {
    std::string RecipientAddress;
    std::string RecipientName;
};

// Appends a display name and an address taken from text to name and address.
void ParseAddress(std::string_view text, std::string& name, std::string& address);

class MimeHeader {
public:
    // Filled by the loader, in the order of the block's lines.
    void AddRawLine(std::string_view line);
    void DispatchField(std::string_view name, std::string_view value);

    const std::string& GetFromName() const noexcept { return FromName; }
    const std::string& GetFromAddress() const noexcept { return FromAddress; }
    const std::string& GetSenderName() const noexcept { return SenderName; }
    const std::string& GetSenderAddress() const noexcept { return SenderAddress; }
    const std::string& GetFirstToName() const noexcept { return FirstToName; }
    const std::string& GetFirstToAddress() const noexcept { return FirstToAddress; }
    const std::string& GetReturnPathName() const noexcept { return ReturnPathName; }
    const std::string& GetReturnPathAddress() const noexcept { return ReturnPathAddress; }
    const std::string& GetSubject() const noexcept { return Subject; }
    const std::string& GetReceived() const noexcept { return Received; }
    const std::string& GetTransferEncoding() const noexcept { return TransferEncoding; }
    MailDate GetDate() const noexcept { return Date; }
    const std::vector<std::string>& GetRawLines() const noexcept { return RawLines; }

    std::int32_t GetToCount() const noexcept { return static_cast<std::int32_t>(ToList.size()); }
    std::int32_t GetCcCount() const noexcept { return static_cast<std::int32_t>(CcList.size()); }
    std::int32_t GetBccCount() const noexcept { return static_cast<std::int32_t>(BccList.size()); }
    // Null when i is negative or not below the count.
    const char* GetToName(std::int32_t i) const noexcept { return itemText(ToList, i, false); }
    const char* GetToAddress(std::int32_t i) const noexcept { return itemText(ToList, i, true); }
    const char* GetCcName(std::int32_t i) const noexcept { return itemText(CcList, i, false); }
    const char* GetCcAddress(std::int32_t i) const noexcept { return itemText(CcList, i, true); }
    const char* GetBccName(std::int32_t i) const noexcept { return itemText(BccList, i, false); }
    const char* GetBccAddress(std::int32_t i) const noexcept { return itemText(BccList, i, true); }

    bool IsMultipart() const;
    std::string GetBoundary() const { return param("boundary"); }
    bool HasName() const;
    std::string GetAttachmentName() const;
    std::string param(const std::string& name) const;

    const std::vector<AddressItem>& toList() const noexcept { return ToList; }
    const std::vector<AddressItem>& ccList() const noexcept { return CcList; }
    const std::vector<AddressItem>& bccList() const noexcept { return BccList; }
    const std::map<std::string, std::string>& params() const noexcept { return Params; }

    // The rules and the list match lower-case these texts in place.
    std::string& fromName() noexcept { return FromName; }
    std::string& fromAddress() noexcept { return FromAddress; }
    std::string& subject() noexcept { return Subject; }
    std::vector<std::string>& rawLines() noexcept { return RawLines; }

private:
    static const char* itemText(const std::vector<AddressItem>& list, std::int32_t i, bool address) noexcept;
    void onReceived(std::string_view value);
    void onSubject(std::string_view value);
    void onAddressList(std::string_view value, std::vector<AddressItem>& list, bool isTo);
    void onDate(std::string_view value);
    void onContentType(std::string_view value);

    std::string Received;
    std::string TransferEncoding = "7bit";
    std::string Subject;
    std::string FromName, FromAddress;
    std::string SenderName, SenderAddress;
    std::string FirstToName, FirstToAddress;
    std::string ReturnPathName, ReturnPathAddress;
    std::map<std::string, std::string> Params;
    std::vector<AddressItem> ToList, CcList, BccList;
    MailDate Date;
    std::vector<std::string> RawLines;
};

} // namespace vnlib::mail
