#pragma once
// How the account check reports to the progress window: one row per step, the result column of the
// last row, an error row, and the download bar.
#include <cstdint>
#include <string>

namespace qospam {

class SpamReports {
public:
    virtual ~SpamReports() = default;
    // The window's title for a new account ("한메일 계정 검사").
    virtual void ShowCurrentAccount(const std::string& user) = 0;
    // A new row with the step icon.
    virtual void ShowSpamInfo(const std::string& text) = 0;
    // The last row becomes an error row: its text, the error icon and the result "실패".
    virtual void ShowErrorInfo(const std::string& text) = 0;
    // The result column of the last row.
    virtual void ShowResultInfo(const std::string& text) = 0;
    // Shows or hides the download bar and its label.
    virtual void ShowDownload(bool visible) = 0;
    // The running download: the reply's Content-length and the bytes written so far.
    virtual void DownloadProgress(std::int32_t contentLength, std::int32_t bytesReceived) = 0;
};

} // namespace qospam
