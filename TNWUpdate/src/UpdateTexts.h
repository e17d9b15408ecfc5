/*
 * Holds the updater's fixed window and message texts as inline QString constants in Korean, shared
 * by every file that includes this header. The login window, the update window and the update run
 * read them by name, and the run sends its status texts to the window through statusChanged.
 */
#pragma once
// The updater's window and message texts.
#include <QString>

namespace tnwupdate::texts {

inline const QString kProductTitle = QStringLiteral("Quillo");
// The update run uses this as the title of the Retry/Cancel question shown after a failed copy.
inline const QString kProgramTitle = QStringLiteral("TNWUpdate");

// Start.
inline const QString kNoAdministrator =
    QStringLiteral("관리자 권한으로만 업데이트가 가능합니다.\n관리자 아이디로 로그인해주세요.");

// The login window.
inline const QString kLoginCaption = QStringLiteral("Quillo 부모 로그인");
inline const QString kLoginHeading = QStringLiteral("부모 로그인");
inline const QString kLoginLine1 = QStringLiteral("Quillo 에 새로 업데이트할 성인사이트 차단 정보있습니다.");
inline const QString kLoginLine2 = QStringLiteral("지금 업데이트를 하시려면, 비밀번호를 입력해주세요.");
inline const QString kPasswordLabel = QStringLiteral("비밀번호 :");
inline const QString kWrongPasswordTitle = QStringLiteral("부모로그인");
inline const QString kWrongPassword = QStringLiteral("비밀번호가 올바르지 않습니다.");

// The update window.
inline const QString kUpdateCaption = QStringLiteral("성인사이트차단정보 & 프로그램 업데이트");
inline const QString kUpdateHeading = QStringLiteral("Quillo 업데이트");
inline const QString kUpdateNote =
    QStringLiteral("새 성인사이트 차단 정보와 프로그램을 설치합니다.\n업데이트 중에는 Quillo가 잠시 종료되고,\n마침을 누르면 다시 실행됩니다.");
inline const QString kTitleReady = QStringLiteral("성인사이트차단 정보 및 프로그램이 업데이트 됩니다");
// The run shows this only when the server list could not be fetched or read; a list that was read
// but not signed gets kNotSigned instead.
inline const QString kListFailed = QStringLiteral("업데이트할 파일 목록을 다운로드 하지 못했습니다.");
inline const QString kNoUpdateKey =
    QStringLiteral("서명 키가 없거나 잘못되어 설치하지 않았습니다.");
inline const QString kNotSigned = QStringLiteral("서명을 확인할 수 없어 설치하지 않았습니다.");
inline const QString kOlderList =
    QStringLiteral("설치된 것보다 오래된 목록이라 설치하지 않았습니다.");
inline const QString kNothingToFetch = QStringLiteral("업데이트할 파일이 없습니다.");
inline const QString kMeasuring = QStringLiteral("다운로드할 파일 용량을 계산중입니다.");
inline const QString kSizeFailed = QStringLiteral("총 파일 크기를 측정하는데 실패했습니다");
inline const QString kDownloading = QStringLiteral("파일을 다운로드 하고 있는 중입니다.");
// The run appends this straight after the file name with no separator, as in "a.dat" followed by
// this text.
inline const QString kDownloadFailed = QStringLiteral("파일을 다운로드 하지 못했습니다."); // after the file name
inline const QString kCopyFailed = QStringLiteral("파일을 복사할 수 없었습니다.");
// Retry in this question repeats the whole installation of every fetched file, not just the one
// that failed.
inline const QString kCopyRetry =
    QStringLiteral("파일을 복사하는데 실패했습니다. Quillo 프로그램이 실행중이라면\n종료하신뒤 다시시도를 눌러주세요.");
inline const QString kCompleted = QStringLiteral("업데이트를 완료했습니다.");
// Any run end is replaced by this text whenever a cancel was noticed before the run returned.
inline const QString kCancelled = QStringLiteral("업데이트를 취소했습니다.");
inline const QString kAskCancel = QStringLiteral("업데이트를 취소하시겠습니까?");

} // namespace tnwupdate::texts
