#pragma once
// The installation's own settings key, and what the layers below the family's settings store read
// from it: the sender address of the library's HTML mail. The settings store (above) reads and
// writes the rest of the key; it takes the key's name and the sender's from here.
#include <string>

namespace quillo::platform::installation {

// The machine-wide key of the installation's settings (HKEY_LOCAL_MACHINE).
inline constexpr const char* kWebKey = "Software\\Quillo\\Web";

// The envelope sender of the mails the library sends: a text value of the key, its factory value
// when missing or empty.
inline constexpr const char* kSmtpSenderName = "SmtpSender";
inline constexpr const char* kFactorySmtpSender = "quillo@nerova.co.kr";

// A text value of the key as stored (CP949 bytes up to the first NUL), or empty when the key, the
// value or the hive is missing or cannot be read.
std::string webKeyText(const char* name);

// The sender address in force: the stored SmtpSender (as UTF-8), else its factory value.
std::string smtpSender();

} // namespace quillo::platform::installation
