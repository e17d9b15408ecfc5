#pragma once
// The registry: two hives of keys and values, one SQLite database each.
//
//   Hive::Machine  <root>/registry/machine.db        (HKEY_LOCAL_MACHINE)
//   Hive::User     <root>/registry/user-<uid>.db     (HKEY_CURRENT_USER)
//
// Keys exist on their own: a key is created (with its missing parents), opened for query or for
// all access, and deleted. Key paths are separated by '\' (a '/' counts as one too) and compared
// without letter case, as are value names ("Software\Quillo\Web" names the key that
// "SOFTWARE\quillo\web" names).
//
// Values: ValueType::String (REG_SZ) holds raw bytes with no terminating NUL, exactly what was
// written; ValueType::Dword (REG_DWORD) holds 4 bytes, little-endian.
//
// Every write is its own transaction (WAL journal, busy timeout), so several processes may write
// at once: the last writer wins per value and nothing else is lost. A Key keeps no data in memory;
// every read sees the newest committed state. A lock held by another program is waited for a few
// seconds at most (kLockWaitLimit); then the operation gives Outcome::Busy.
//
// The registry is private to its user: its folder is made 0700 and each hive 0600 (their journal
// files take the hive's mode), created so, never widened later. A hive is made whole or not at
// all (built under a temporary name and linked into place), so a hive file that exists but holds
// no registry, is cut short, overwritten or no file at all is damage (Outcome::Damaged), never an
// empty registry: neither reads nor writes go past it until it is repaired.
//
// Deleted and overwritten content is zeroed in the database (secure delete); setSecretString also
// empties the write-ahead log, so an old secret stays nowhere on disk.
//
// Opening for all access (and creating) fails with Outcome::AccessDenied where the hive's database
// or its folder is not writable; for root, whom file modes do not stop, the write bits of the
// modes decide, so a registry folder or file without write bits counts as not writable for every
// user.
#include "quillo/platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform::registry {

enum class Hive { Machine, User };

enum class Access {
    Query, // KEY_QUERY_VALUE: reads only
    All,   // KEY_ALL_ACCESS: reads and writes
};

enum class ValueType : std::uint32_t {
    String = 1, // REG_SZ
    Dword = 4,  // REG_DWORD
};

// What a registry operation gives, as the Windows registry's error codes did (quillo::Status is the
// layer's general result, with a message; this is a plain code).
enum class Outcome {
    Success,
    NotFound,     // the key or the value does not exist (ERROR_FILE_NOT_FOUND)
    AccessDenied, // the hive is not writable, or the key was opened for query only
    MoreData,     // the value does not fit the caller's size (ERROR_MORE_DATA)
    KeyDeleted,   // the key was deleted after it was opened
    HasSubkeys,   // deleteKey on a key that still has sub-keys
    BadName,      // an empty key path or a value name with a NUL
    Failed,       // the database could not be opened, read or written
    Damaged,      // the hive exists but cannot be read as a registry (cut short, overwritten, a
                  // folder in its place, no rights to read it)
    Busy,         // another program held the hive's lock longer than kLockWaitLimit
};

// How long a read or write waits for another program's lock on a hive.
inline constexpr std::chrono::milliseconds kLockWaitLimit{3000};

// The database file of a hive in the current root.
std::string hivePath(Hive hive);

class Key {
public:
    Key();
    ~Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool isOpen() const;
    Hive hive() const;
    Access access() const;
    // The key's path as it was first created (letter case of its creator).
    const std::string& path() const;
    void close();

    // Writes (Access::All only). String bytes are stored as they are.
    Outcome setString(std::string_view name, std::string_view bytes);
    Outcome setDword(std::string_view name, std::uint32_t value);
    // setString for a secret: afterwards the write-ahead log is checkpointed and emptied, so no
    // earlier version of the value stays readable in it.
    Outcome setSecretString(std::string_view name, std::string_view bytes);
    Outcome setValue(std::string_view name, ValueType type, std::string_view data);
    Outcome deleteValue(std::string_view name);

    // RegQueryValueEx: *size is the caller's buffer size on entry. When the value fits, its bytes
    // are copied into buffer (nothing is added: no NUL), *size becomes its byte count and *type
    // its type. When it does not fit, the result is MoreData, *size becomes the needed size and
    // the buffer is left untouched. buffer may be null to learn the size (then Success).
    // type may be null.
    Outcome queryValue(std::string_view name, ValueType* type, void* buffer, std::size_t* size) const;

    // Convenience reads. getString reads a String value of at most maxSize bytes (MoreData when
    // longer; a Dword value gives its 4 bytes). getDword reads a Dword (a String value of exactly
    // 4 bytes is taken as its bytes too, as Windows does); other sizes give Failed.
    // On failure the out argument is left untouched.
    Outcome getString(std::string_view name, std::string& out, std::size_t maxSize = 1 << 20) const;
    Outcome getDword(std::string_view name, std::uint32_t& out) const;
    bool hasValue(std::string_view name) const;

    // RegEnumValue: the names of the key's values (as first written), ordered without letter case.
    Outcome valueNames(std::vector<std::string>& out) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    friend Outcome openKey(Hive, std::string_view, Access, Key&);
    friend Outcome createKey(Hive, std::string_view, Key&);
};

// Opens an existing key. Query works on a read-only hive; All gives AccessDenied there.
// On failure `out` is left closed.
Outcome openKey(Hive hive, std::string_view path, Access access, Key& out);

// Opens the key for all access, creating it and its missing parents first (RegCreateKey).
Outcome createKey(Hive hive, std::string_view path, Key& out);

// Deletes a key and its values. NotFound when missing, HasSubkeys when it has sub-keys,
// AccessDenied when the hive is not writable.
Outcome deleteKey(Hive hive, std::string_view path);

bool keyExists(Hive hive, std::string_view path);

// Whether the hive can be written here (its database, or its folder when the database does not
// exist yet). The same check that makes Access::All fail.
bool hiveWritable(Hive hive);

// Whether the hive can be trusted: true when it is a whole registry, false when it does not exist
// yet; an Error that names the file and what was met when it is damaged, or locked longer than
// kLockWaitLimit (then its sysErrno is EBUSY: the hive may well be whole).
quillo::Result<bool> checkHive(Hive hive);

// Moves a hive that exists (with its journal files) aside as "<hive>.damaged-<time>" and gives
// the new name of the hive file; the next write makes a fresh hive.
quillo::Result<std::string> setHiveAside(Hive hive);

// Every key and value that can still be read from the hive file `file` (which need not be a
// whole registry), read past damaged parts as far as SQLite lets it.
struct SalvagedValue {
    std::string key;  // the key's path as created
    std::string name; // the value's name as written
    ValueType type = ValueType::String;
    std::string data;
};
struct Salvage {
    std::vector<std::string> keys;
    std::vector<SalvagedValue> values;
};
Salvage salvageHive(const std::string& file);

// Writes salvaged keys and values into the hive (creating it when missing); existing values of
// the same names are replaced.
Outcome restoreHive(Hive hive, const Salvage& salvage);

const char* statusText(Outcome status);

} // namespace quillo::platform::registry
