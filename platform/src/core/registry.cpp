/*
 * Keeps a tree of named keys, each holding typed values, in SQLite files called hives: one for the
 * machine and one for each real user id, both under registryFolder(). Paths are split at '\' or
 * '/', joined with '\', and matched case-insensitively through a folded form stored beside the
 * spelling first created. openKey and createKey get a connection from openHive, which builds a
 * missing hive whole and falls back to immutable reads for a read-only one; the Key then owns that
 * connection, and each write runs in an immediate transaction that first checks the key row still
 * exists. checkHive, setHiveAside, salvageHive and restoreHive give a recovery path: verify, move
 * the damaged file aside, read the rows still readable, and recreate them through createKey and
 * setValue.
 */
#include "quillo/platform/registry.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/url.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quillo::platform::registry {

namespace {

using Clock = std::chrono::steady_clock;

// Folders of the registry are the user's own; so is every hive (made 0600 by mkostemp; its journal
// files take its mode).
constexpr unsigned kFolderMode = 0700;

// ----- names ------------------------------------------------------------------------------------

std::string fold(std::string_view text) { return quillo::ascii::lower(text); }

// Splits at '\' and '/', drops empty parts, joins with '\'. Empty when nothing is left or a part
// holds a NUL.
std::string normalizePath(std::string_view path)
{
    std::string out;
    std::string part;
    auto flush = [&] {
        if (!part.empty()) {
            if (!out.empty())
                out += '\\';
            out += part;
            part.clear();
        }
    };
    // Example: "/Software//Acme\Tool/" gives "Software\Acme\Tool"; a path of only separators gives
    // "", which callers report as BadName.
    for (char c : path) {
        // Any NUL makes the whole path invalid, not just its part, so no stored path can hold one.
        if (c == '\0')
            return {};
        if (c == '\\' || c == '/')
            flush();
        else
            part += c;
    }
    flush();
    return out;
}

// ----- files ------------------------------------------------------------------------------------

// Whether a file or folder may be written. For root, whom modes do not stop, the write bits decide,
// so that a registry made read-only by its modes is read-only for everyone.
bool modeWritable(const fs::path& p)
{
    // A path that cannot be stat'ed counts as not writable.
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return false;
    // access() grants root write almost regardless of mode but still refuses on a read-only file
    // system, so both tests are kept.
    if (::geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(p.c_str(), W_OK) == 0;
    return ::access(p.c_str(), W_OK) == 0;
}

bool pathExists(const fs::path& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// The nearest existing folder at or above p.
fs::path nearestExisting(fs::path p)
{
    // Example: for /a/b/c where only /a exists, the loop returns /a; at the file-system root
    // parent_path() equals p and the loop stops.
    while (!p.empty() && !pathExists(p)) {
        fs::path parent = p.parent_path();
        if (parent == p)
            break;
        p = parent;
    }
    return p;
}

// ----- SQLite helpers ---------------------------------------------------------------------------

class Stmt {
public:
    // rc_ keeps SQLITE_ERROR until prepare runs; prepare can succeed with a null statement (empty
    // SQL), which is why ok() tests both.
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    int prepareCode() const { return rc_; }
    void text(int i, std::string_view t)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may bind views of temporaries
        // such as fold(name).
        sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    void blob(int i, std::string_view b)
    {
        // A zero-length blob must still be a blob (not NULL): give a valid pointer.
        static const char empty = 0;
        // sqlite3_bind_blob with a null pointer binds NULL, which the NOT NULL data column would
        // reject.
        sqlite3_bind_blob(stmt_, i, b.empty() ? &empty : b.data(), static_cast<int>(b.size()),
                          SQLITE_TRANSIENT);
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }
    std::int64_t columnInt(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string columnBlob(int i)
    {
        // Also used for TEXT columns; a NULL or zero-length column gives a null pointer and so an
        // empty string.
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// Masking drops the extended part, so e.g. SQLITE_BUSY_SNAPSHOT and SQLITE_LOCKED_SHAREDCACHE both
// count as busy.
bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// A failed SQLite call as a registry status: a lock held too long, a file that is no registry,
// or another failure.
Outcome statusOf(int rc)
{
    // Masked like isBusy, so every extended code falls into its primary group.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Outcome::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_FORMAT:
    case SQLITE_PERM:
    case SQLITE_AUTH: return Outcome::Damaged;
    case SQLITE_READONLY: return Outcome::AccessDenied;
    default: return Outcome::Failed;
    }
}

// Waits between 5 and 24 ms, cycling: attempt 0 waits 5 ms, attempt 19 waits 24 ms, attempt 20
// waits 5 ms again.
void pause(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt % 20)); }

// Runs SQL. The busy handler waits for other programs' locks; a busy result that comes without it
// (a snapshot that went stale, a recovery under way) is tried again, all within kLockWaitLimit.
int execLocked(sqlite3* db, const char* sql)
{
    const auto deadline = Clock::now() + kLockWaitLimit;
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        // Once the deadline passes, the last busy code is returned to the caller as it is.
        if (!isBusy(rc) || Clock::now() >= deadline)
            return rc;
        pause(attempt);
    }
}

// 1 when both tables exist, 0 when not, -1 when the database cannot be read (*rc tells why).
int tablesState(sqlite3* db, int* rc = nullptr)
{
    // Counts the two required tables; a file holding only one of them reads as 0, not as a
    // registry.
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')");
    int code = s.prepareCode();
    if (s.ok()) {
        code = s.step();
        if (code == SQLITE_ROW)
            return s.columnInt(0) == 2 ? 1 : 0;
    }
    if (rc)
        *rc = code == SQLITE_OK || code == SQLITE_DONE ? SQLITE_ERROR : sqlite3_extended_errcode(db);
    return -1;
}

// A file path for an SQLite URI: '%', '?' and '#' escaped.
std::string uriPath(const std::string& path)
{
    // Without escaping, a '?' or '#' in the file name would be read as the start of the URI's
    // query or fragment.
    return percentEncode(path, [](unsigned char c) { return c == '%' || c == '?' || c == '#'; });
}

// WAL mode is recorded in the database file, so set once here it holds for every later connection;
// folded paths as primary keys make "A\b" and "a\B" the same key.
constexpr const char* kSchema = "PRAGMA journal_mode=WAL;"
                                "CREATE TABLE keys("
                                "  path TEXT PRIMARY KEY NOT NULL,"   // folded path
                                "  name TEXT NOT NULL);"              // path as created
                                "CREATE TABLE vals("
                                "  key TEXT NOT NULL,"                // folded key path
                                "  fold TEXT NOT NULL,"               // folded value name
                                "  name TEXT NOT NULL,"
                                "  type INTEGER NOT NULL,"
                                "  data BLOB NOT NULL,"
                                "  PRIMARY KEY(key, fold));";

// Owns one connection; move assignment swaps, so the handle previously held is closed by the
// moved-from object's destructor.
struct Db {
    sqlite3* handle = nullptr;
    Db() = default;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    Db(Db&& o) noexcept : handle(o.handle) { o.handle = nullptr; }
    Db& operator=(Db&& o) noexcept
    {
        std::swap(handle, o.handle);
        return *this;
    }
    ~Db()
    {
        if (handle)
            sqlite3_close_v2(handle);
    }
    sqlite3* release()
    {
        sqlite3* h = handle;
        handle = nullptr;
        return h;
    }
};

// Prefers the connection's own message when it records an error; otherwise, or with no handle,
// falls back to SQLite's generic text for rc.
std::string sqliteCause(sqlite3* db, int rc)
{
    if (db && sqlite3_errcode(db) != SQLITE_OK)
        return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

// Makes a hive whole or not at all: the schema is built in a private temporary file, which is then
// linked to the hive's name (never over an existing hive: a hive another program made first wins).
Outcome makeHive(const fs::path& file, std::string* cause)
{
    const fs::path folder = file.parent_path();
    if (!ensureFolder(folder, kFolderMode)) {
        if (cause)
            *cause = "cannot make the folder " + folder.string();
        return Outcome::AccessDenied;
    }
    // The temporary name sits in the hive's own folder, so link() stays within one file system;
    // mkostemp fills in the XXXXXX in temp itself.
    std::string temp = (folder / ("." + file.filename().string() + ".new-XXXXXX")).string();
    {
        // The descriptor closes at the end of this block; the file only has to exist so that
        // SQLite can open it without creating it.
        quillo::platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
        if (!fd) {
            if (cause)
                *cause = std::string("cannot make a file in ") + folder.string() + ": " + std::strerror(errno);
            return Outcome::AccessDenied;
        }
    }
    bool built = false;
    {
        Db db;
        if (sqlite3_open_v2(temp.c_str(), &db.handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_exec(db.handle, kSchema, nullptr, nullptr, nullptr);
            built = rc == SQLITE_OK;
            if (!built && cause)
                *cause = sqliteCause(db.handle, rc);
        }
    } // the last connection's close removes the temporary file's journal files
    // EEXIST means another program placed its hive first; that hive is kept and this call still
    // counts as built.
    if (built && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        if (cause)
            *cause = std::string("cannot place ") + file.string() + ": " + std::strerror(errno);
        built = false;
    }
    // The temporary name and any journal files left under it are removed whether or not the link
    // succeeded; the hive keeps its own name through the link.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((temp + suffix).c_str());
    (void)quillo::platform::syncFolder(folder);
    return built ? Outcome::Success : Outcome::Failed;
}

// Opens the hive. forWrite: makes the hive when missing; AccessDenied where it is not writable.
// For reading, a missing hive is NotFound and a read-only one opens read-only. A hive file that is
// not a whole registry is Damaged (*cause tells what was met), for reads and writes alike.
Outcome openHive(Hive hive, bool forWrite, Db& out, std::string* cause = nullptr)
{
    const fs::path file = hivePath(hive);
    auto damaged = [&](const std::string& why) {
        if (cause)
            *cause = why;
        return Outcome::Damaged;
    };
    struct stat st{};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    // A stat failure other than "no such file" is reported as damage with the system's reason.
    if (!exists && errno != ENOENT)
        return damaged(std::strerror(errno));
    if (exists && !S_ISREG(st.st_mode))
        return damaged(S_ISDIR(st.st_mode) ? "a folder stands in its place" : "not a regular file");
    // Writability is decided before the hive exists, from the nearest existing folder, because
    // makeHive will create folders as needed.
    const bool writable = hiveWritable(hive);
    if (forWrite && !writable)
        return Outcome::AccessDenied;
    if (!exists) {
        if (!forWrite)
            return Outcome::NotFound;
        // makeHive gives Success even when another program made the hive first, so the open below
        // always meets a complete file.
        if (Outcome made = makeHive(file, cause); made != Outcome::Success)
            return made;
    }

    Db db;
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    // An open failure is reported as Damaged with SQLite's reason.
    if (int rc = sqlite3_open_v2(file.c_str(), &db.handle, flags, nullptr); rc != SQLITE_OK)
        return damaged(sqliteCause(db.handle, rc));
    sqlite3_busy_timeout(db.handle, static_cast<int>(kLockWaitLimit.count()));
    // Extended codes let isBusy and statusOf see e.g. SQLITE_BUSY_RECOVERY rather than a plain
    // error.
    sqlite3_extended_result_codes(db.handle, 1);
    if (writable) {
        // The journal files stay after the last connection closes, so that a hive made read-only
        // by its modes can still be opened (a WAL database needs them).
        int persist = 1;
        sqlite3_file_control(db.handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        // Deleted and overwritten content is zeroed, so no old value lingers in free space.
        sqlite3_exec(db.handle, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    }
    int rc = SQLITE_OK;
    int state = tablesState(db.handle, &rc);
    // A busy result is not taken as missing journal files, so a locked hive is never read as
    // immutable while another program may be writing it.
    if (state < 0 && !writable && statusOf(rc) != Outcome::Busy && !pathExists(file.string() + "-wal")) {
        // A read-only hive whose journal files are gone and cannot be made here: nothing can
        // write it either, so it is read as it lies.
        Db fixed;
        // immutable=1 makes SQLite skip locking and the journal files, reading only the main
        // file's pages.
        const std::string uri = "file:" + uriPath(file.string()) + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &fixed.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK) {
            state = tablesState(fixed.handle, &rc);
            // The writable-less first connection is replaced; its handle closes through fixed's
            // destructor after the swap.
            db = std::move(fixed);
        }
    }
    if (state < 0) {
        const Outcome st2 = statusOf(rc);
        if (cause)
            *cause = sqliteCause(db.handle, rc);
        // Failures that are neither a lock nor a permission problem mean the file could not be
        // read as a registry, so they count as Damaged.
        return st2 == Outcome::Failed ? Outcome::Damaged : st2;
    }
    if (state == 0)
        return damaged("the file holds no registry");
    // With WAL, NORMAL syncs at checkpoints rather than at every commit.
    if (writable)
        sqlite3_exec(db.handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    out = std::move(db);
    return Outcome::Success;
}

// A statement that cannot be prepared reads as "no such key".
bool keyRowExists(sqlite3* db, const std::string& folded)
{
    Stmt s(db, "SELECT 1 FROM keys WHERE path=?1");
    if (!s.ok())
        return false;
    s.text(1, folded);
    return s.step() == SQLITE_ROW;
}

// A write transaction; rolled back unless committed.
class WriteTxn {
public:
    // IMMEDIATE takes the write lock at BEGIN, so the later reads and writes cannot fail midway
    // waiting to upgrade a read lock.
    explicit WriteTxn(sqlite3* db) : db_(db) { rc_ = execLocked(db, "BEGIN IMMEDIATE"); }
    ~WriteTxn()
    {
        if (ok() && !done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const { return rc_ == SQLITE_OK; }
    // Why the transaction could not begin.
    Outcome failure() const { return statusOf(rc_); }
    Outcome commit()
    {
        // done_ is set before COMMIT so the destructor never issues a second ROLLBACK; a failed
        // commit is rolled back here instead.
        done_ = true;
        rc_ = execLocked(db_, "COMMIT");
        if (rc_ == SQLITE_OK)
            return Outcome::Success;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return statusOf(rc_);
    }

private:
    sqlite3* db_;
    int rc_ = SQLITE_ERROR;
    bool done_ = false;
};

// A statement's failed step as a status.
Outcome stepFailure(sqlite3* db) { return statusOf(sqlite3_extended_errcode(db)); }

// Empties the write-ahead log after copying it into the hive, waiting a bounded time for readers.
Outcome checkpointAndTruncate(sqlite3* db)
{
    // TRUNCATE copies the log into the hive and then cuts the -wal file to zero bytes; readers
    // still using the log make it busy.
    const auto deadline = Clock::now() + kLockWaitLimit;
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return Outcome::Success;
        if (!isBusy(rc) || Clock::now() >= deadline)
            return statusOf(rc);
        pause(attempt);
    }
}

} // namespace

// ----- Key --------------------------------------------------------------------------------------

struct Key::Impl {
    // Defaults are what the Key accessors report for a closed key.
    Hive hive = Hive::Machine;
    Access access = Access::Query;
    std::string path;   // as created
    // Folded form of path, used in every query against keys and vals.
    std::string folded; // lookup form
    // Owned connection, closed with the Impl.
    sqlite3* db = nullptr;
    ~Impl()
    {
        if (db)
            sqlite3_close_v2(db);
    }
};

namespace {

// An open key's state; takes over the connection.
std::unique_ptr<Key::Impl> makeKeyImpl(Hive hive, Access access, std::string path, std::string folded, sqlite3* db)
{
    // The connection passed in becomes owned by the returned Impl and is closed when the Key
    // closes.
    auto impl = std::make_unique<Key::Impl>();
    impl->hive = hive;
    impl->access = access;
    impl->path = std::move(path);
    impl->folded = std::move(folded);
    impl->db = db;
    return impl;
}

} // namespace

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;

// A Key is open exactly while it holds an Impl; close() drops it and with it the connection.
bool Key::isOpen() const { return impl_ != nullptr; }
Hive Key::hive() const { return impl_ ? impl_->hive : Hive::Machine; }
Access Key::access() const { return impl_ ? impl_->access : Access::Query; }
const std::string& Key::path() const
{
    static const std::string none;
    return impl_ ? impl_->path : none;
}
void Key::close() { impl_.reset(); }

Outcome Key::setString(std::string_view name, std::string_view bytes)
{
    return setValue(name, ValueType::String, bytes);
}

Outcome Key::setDword(std::string_view name, std::uint32_t value)
{
    // Stored little-endian: 0x01020304 becomes the bytes 04 03 02 01, read back in the same order
    // by getDword.
    char le[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                  static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
    return setValue(name, ValueType::Dword, std::string_view(le, 4));
}

// All checks that need no database run first; hiveWritable is checked again because the hive's
// modes may have changed since the key was opened.
Outcome Key::setValue(std::string_view name, ValueType type, std::string_view data)
{
    if (!impl_)
        return Outcome::Failed;
    if (impl_->access != Access::All)
        return Outcome::AccessDenied;
    if (name.find('\0') != std::string_view::npos)
        return Outcome::BadName;
    if (type == ValueType::Dword && data.size() != 4)
        return Outcome::Failed;
    if (!hiveWritable(impl_->hive))
        return Outcome::AccessDenied;
    WriteTxn txn(impl_->db);
    if (!txn.ok())
        return txn.failure();
    // The key row is checked inside the transaction, so a key deleted through another handle gives
    // KeyDeleted instead of leaving an orphaned value.
    if (!keyRowExists(impl_->db, impl_->folded))
        return Outcome::KeyDeleted;
    // On a name that folds the same, the row is replaced and takes the latest spelling, type and
    // data.
    Stmt s(impl_->db, "INSERT INTO vals(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT(key, fold) DO UPDATE SET name=excluded.name, type=excluded.type, "
                      "data=excluded.data");
    if (!s.ok())
        return statusOf(s.prepareCode());
    s.text(1, impl_->folded);
    s.text(2, fold(name));
    s.text(3, name);
    s.integer(4, static_cast<std::int64_t>(type));
    s.blob(5, data);
    if (s.step() != SQLITE_DONE)
        return stepFailure(impl_->db);
    return txn.commit();
}

// Writes like setValue, then tries to empty the write-ahead log so the new value's bytes stay only
// in the hive, where secure_delete zeroes freed content.
Outcome Key::setSecretString(std::string_view name, std::string_view bytes)
{
    const Outcome written = setValue(name, ValueType::String, bytes);
    if (written != Outcome::Success)
        return written;
    // The value is written; a log that cannot be emptied now is emptied by the next secret write.
    (void)checkpointAndTruncate(impl_->db);
    return Outcome::Success;
}

Outcome Key::deleteValue(std::string_view name)
{
    if (!impl_)
        return Outcome::Failed;
    if (impl_->access != Access::All)
        return Outcome::AccessDenied;
    if (!hiveWritable(impl_->hive))
        return Outcome::AccessDenied;
    WriteTxn txn(impl_->db);
    if (!txn.ok())
        return txn.failure();
    if (!keyRowExists(impl_->db, impl_->folded))
        return Outcome::KeyDeleted;
    Stmt s(impl_->db, "DELETE FROM vals WHERE key=?1 AND fold=?2");
    if (!s.ok())
        return statusOf(s.prepareCode());
    s.text(1, impl_->folded);
    s.text(2, fold(name));
    if (s.step() != SQLITE_DONE)
        return stepFailure(impl_->db);
    // Counted before COMMIT, since the commit's own statement would reset sqlite3_changes.
    const bool removed = sqlite3_changes(impl_->db) > 0;
    if (Outcome committed = txn.commit(); committed != Outcome::Success)
        return committed;
    // A missing value still commits the empty transaction, then reports NotFound.
    return removed ? Outcome::Success : Outcome::NotFound;
}

// With a null buffer only *size is set; with a buffer too small, *size gets the needed length and
// MoreData is returned: a 10-byte value with *size 4 gives MoreData and *size 10.
Outcome Key::queryValue(std::string_view name, ValueType* type, void* buffer, std::size_t* size) const
{
    if (!impl_ || !size)
        return Outcome::Failed;
    if (name.find('\0') != std::string_view::npos)
        return Outcome::BadName;
    std::int64_t storedType = 0;
    std::string data;
    {
        Stmt s(impl_->db, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
        if (!s.ok())
            return statusOf(s.prepareCode());
        s.text(1, impl_->folded);
        s.text(2, fold(name));
        int rc = s.step();
        if (rc == SQLITE_DONE)
            return keyRowExists(impl_->db, impl_->folded) ? Outcome::NotFound : Outcome::KeyDeleted;
        if (rc != SQLITE_ROW)
            return stepFailure(impl_->db);
        storedType = s.columnInt(0);
        data = s.columnBlob(1);
    }
    if (buffer && data.size() > *size) {
        *size = data.size();
        return Outcome::MoreData;
    }
    if (buffer && !data.empty())
        std::memcpy(buffer, data.data(), data.size());
    *size = data.size();
    if (type)
        *type = static_cast<ValueType>(storedType);
    return Outcome::Success;
}

// Asks for the size first, refuses values longer than maxSize, then reads into a buffer of that
// size.
Outcome Key::getString(std::string_view name, std::string& out, std::size_t maxSize) const
{
    std::size_t size = 0;
    Outcome st = queryValue(name, nullptr, nullptr, &size);
    if (st != Outcome::Success)
        return st;
    if (size > maxSize)
        return Outcome::MoreData;
    std::string buffer(size, '\0');
    std::size_t got = size;
    st = queryValue(name, nullptr, buffer.data(), &got);
    // The value grew between the two reads; the whole sequence starts again, so maxSize is checked
    // against the new size.
    if (st == Outcome::MoreData) // grew in between: try once more within the limit
        return getString(name, out, maxSize);
    if (st != Outcome::Success)
        return st;
    buffer.resize(got);
    out = std::move(buffer);
    return Outcome::Success;
}

// A stored value longer than 4 bytes comes back as MoreData and is reported as Failed; a shorter
// one fails the size check below.
Outcome Key::getDword(std::string_view name, std::uint32_t& out) const
{
    unsigned char b[4] = {};
    std::size_t size = sizeof b;
    Outcome st = queryValue(name, nullptr, b, &size);
    if (st == Outcome::MoreData)
        return Outcome::Failed;
    if (st != Outcome::Success)
        return st;
    if (size != 4)
        return Outcome::Failed;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return Outcome::Success;
}

// Any failure, including a deleted key, reads as "no such value".
bool Key::hasValue(std::string_view name) const
{
    std::size_t size = 0;
    return queryValue(name, nullptr, nullptr, &size) == Outcome::Success;
}

// Names come in order of their folded form and with the spelling last written.
Outcome Key::valueNames(std::vector<std::string>& out) const
{
    if (!impl_)
        return Outcome::Failed;
    std::vector<std::string> names;
    Stmt s(impl_->db, "SELECT name FROM vals WHERE key=?1 ORDER BY fold");
    if (!s.ok())
        return statusOf(s.prepareCode());
    s.text(1, impl_->folded);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        names.push_back(s.columnBlob(0));
    if (rc != SQLITE_DONE)
        return stepFailure(impl_->db);
    // The key row is checked only for an empty result, to tell a key with no values from one
    // deleted meanwhile.
    if (names.empty() && !keyRowExists(impl_->db, impl_->folded))
        return Outcome::KeyDeleted;
    out = std::move(names);
    return Outcome::Success;
}

// ----- free functions ---------------------------------------------------------------------------

std::string hivePath(Hive hive)
{
    // The user hive is named by the real user id: uid 1000 gives user-1000.db.
    if (hive == Hive::Machine)
        return (registryFolder() / "machine.db").string();
    return (registryFolder() / ("user-" + std::to_string(::getuid()) + ".db")).string();
}

// For an existing hive the folder must also be writable, because SQLite creates the -wal and -shm
// files beside the hive.
bool hiveWritable(Hive hive)
{
    const fs::path file = hivePath(hive);
    const fs::path folder = registryFolder();
    if (pathExists(file))
        return modeWritable(file) && modeWritable(folder);
    // With no hive yet, the nearest existing folder decides, since makeHive creates the missing
    // folders below it.
    return modeWritable(nearestExisting(folder));
}

Outcome openKey(Hive hive, std::string_view path, Access access, Key& out)
{
    out.close();
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Outcome::BadName;
    if (access == Access::All && !hiveWritable(hive))
        return Outcome::AccessDenied;
    Db db;
    // The hive is opened for reading even for Access::All, so opening a key never creates a hive;
    // a missing hive gives NotFound.
    Outcome st = openHive(hive, false, db);
    if (st != Outcome::Success)
        return st;
    const std::string folded = fold(norm);
    std::string created;
    {
        Stmt s(db.handle, "SELECT name FROM keys WHERE path=?1");
        if (!s.ok())
            return statusOf(s.prepareCode());
        s.text(1, folded);
        int rc = s.step();
        if (rc == SQLITE_DONE)
            return Outcome::NotFound;
        if (rc != SQLITE_ROW)
            return stepFailure(db.handle);
        created = s.columnBlob(0);
    }
    // release() hands the connection to the Key; db's destructor then has nothing to close.
    out.impl_ = makeKeyImpl(hive, access, std::move(created), folded, db.release());
    return Outcome::Success;
}

namespace {

// Adds the key and its missing parents inside an open transaction; gives the key's path as first
// created.
Outcome insertKeyPath(sqlite3* db, const std::string& norm, std::string& created)
{
    // Every prefix at a separator, then the whole path.
    for (std::size_t i = 0; i <= norm.size(); ++i) {
        // Example: for "A\B\C" the rows "A", "A\B" and "A\B\C" are inserted; normalizePath leaves
        // no leading '\', so no prefix is empty.
        if (i == norm.size() || norm[i] == '\\') {
            const std::string prefix = norm.substr(0, i);
            // OR IGNORE keeps an existing row and its spelling, so the name read back below is the
            // one first created, not the one passed now.
            Stmt s(db, "INSERT OR IGNORE INTO keys(path, name) VALUES(?1, ?2)");
            if (!s.ok())
                return statusOf(s.prepareCode());
            s.text(1, fold(prefix));
            s.text(2, prefix);
            if (s.step() != SQLITE_DONE)
                return stepFailure(db);
        }
    }
    Stmt q(db, "SELECT name FROM keys WHERE path=?1");
    if (!q.ok())
        return statusOf(q.prepareCode());
    q.text(1, fold(norm));
    if (q.step() != SQLITE_ROW)
        return stepFailure(db);
    created = q.columnBlob(0);
    return Outcome::Success;
}

} // namespace

// Each call opens its own connection, which the returned Key keeps; the key and every parent are
// added in one transaction.
Outcome createKey(Hive hive, std::string_view path, Key& out)
{
    out.close();
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Outcome::BadName;
    Db db;
    Outcome st = openHive(hive, true, db);
    if (st != Outcome::Success)
        return st;
    std::string created;
    {
        WriteTxn txn(db.handle);
        if (!txn.ok())
            return txn.failure();
        if (Outcome inserted = insertKeyPath(db.handle, norm, created); inserted != Outcome::Success)
            return inserted;
        if (Outcome committed = txn.commit(); committed != Outcome::Success)
            return committed;
    }
    // A created key is always opened with full access.
    out.impl_ = makeKeyImpl(hive, Access::All, std::move(created), fold(norm), db.release());
    return Outcome::Success;
}

Outcome deleteKey(Hive hive, std::string_view path)
{
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Outcome::BadName;
    // Checked before openHive, which would create a missing hive when opened for writing.
    if (!pathExists(hivePath(hive)))
        return Outcome::NotFound;
    if (!hiveWritable(hive))
        return Outcome::AccessDenied;
    Db db;
    Outcome st = openHive(hive, true, db);
    if (st != Outcome::Success)
        return st;
    const std::string folded = fold(norm);
    WriteTxn txn(db.handle);
    if (!txn.ok())
        return txn.failure();
    if (!keyRowExists(db.handle, folded))
        return Outcome::NotFound;
    {
        // Sub-keys: paths that start with "<key>\"; '\' + 1 is ']'.
        Stmt s(db.handle, "SELECT 1 FROM keys WHERE path >= ?1 AND path < ?2 LIMIT 1");
        if (!s.ok())
            return statusOf(s.prepareCode());
        s.text(1, folded + "\\");
        s.text(2, folded + "]");
        int rc = s.step();
        if (rc == SQLITE_ROW)
            return Outcome::HasSubkeys;
        if (rc != SQLITE_DONE)
            return stepFailure(db.handle);
    }
    // Values go first, then the key row, all in the same transaction, so a failure leaves both in
    // place.
    for (const char* sql : {"DELETE FROM vals WHERE key=?1", "DELETE FROM keys WHERE path=?1"}) {
        Stmt s(db.handle, sql);
        if (!s.ok())
            return statusOf(s.prepareCode());
        s.text(1, folded);
        if (s.step() != SQLITE_DONE)
            return stepFailure(db.handle);
    }
    return txn.commit();
}

// Opens and at once closes a key; every failure, not only a missing key, gives false.
bool keyExists(Hive hive, std::string_view path)
{
    Key key;
    return openKey(hive, path, Access::Query, key) == Outcome::Success;
}

quillo::Result<bool> checkHive(Hive hive)
{
    const std::string file = hivePath(hive);
    Db db;
    std::string cause;
    const Outcome st = openHive(hive, false, db, &cause);
    // A missing hive is not an error: it gives false, while a sound hive gives true.
    if (st == Outcome::NotFound)
        return false;
    // A locked hive carries EBUSY so callers can tell it from damage and try later.
    if (st == Outcome::Busy)
        return quillo::Error{"registry hive " + file + ": " + statusText(st), EBUSY};
    if (st != Outcome::Success)
        return quillo::fail("registry hive " + file + ": " + (cause.empty() ? statusText(st) : cause));
    // Every page of the hive is read once: a hive cut short or overwritten behind its first page
    // shows here, not at the first read that meets it.
    Stmt s(db.handle, "PRAGMA quick_check");
    // quick_check gives "ok" as its only row when the hive is sound, and otherwise one row per
    // problem, of which the first is reported.
    const int rc = s.ok() ? s.step() : s.prepareCode();
    if (rc != SQLITE_ROW && isBusy(sqlite3_extended_errcode(db.handle)))
        return quillo::Error{"registry hive " + file + ": " + statusText(Outcome::Busy), EBUSY};
    if (rc != SQLITE_ROW)
        return quillo::fail("registry hive " + file + ": " + sqliteCause(db.handle, rc));
    const std::string verdict = s.columnBlob(0);
    if (verdict != "ok")
        return quillo::fail("registry hive " + file + ": " + verdict);
    return true;
}

quillo::Result<std::string> setHiveAside(Hive hive)
{
    const std::string file = hivePath(hive);
    struct stat st{};
    // Fails early with the system's errno text when no file stands at the hive's name.
    if (::lstat(file.c_str(), &st) != 0)
        return quillo::Error::fromErrno("registry hive " + file);
    auto aside = quillo::platform::moveAside(file, "damaged");
    if (!aside)
        return aside.error();
    // The journal files go with it, under the names SQLite looks for beside the new name.
    for (const char* suffix : {"-wal", "-shm"})
        if (pathExists(file + suffix))
            ::rename((file + suffix).c_str(), (aside->string() + suffix).c_str());
    return aside->string();
}

namespace {

// Reads the rows of one query until it meets damage; `row` takes each.
template <class Row>
void readUntilDamage(sqlite3* db, const char* sql, Row row)
{
    Stmt s(db, sql);
    if (!s.ok())
        return;
    while (s.step() == SQLITE_ROW)
        row(s);
}

} // namespace

// Gives an empty Salvage when the file is missing, is not a regular file, or holds no readable
// registry.
Salvage salvageHive(const std::string& file)
{
    Salvage out;
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    // Read only: the damaged file is kept as it was found.
    Db db;
    // mode=ro reads through the journal files when they exist; if that fails, immutable=1 reads
    // the main file alone.
    const std::string uri = "file:" + uriPath(file) + "?mode=ro";
    if (sqlite3_open_v2(uri.c_str(), &db.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
        tablesState(db.handle) != 1) {
        Db lying;
        const std::string still = "file:" + uriPath(file) + "?immutable=1";
        if (sqlite3_open_v2(still.c_str(), &lying.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
                SQLITE_OK ||
            tablesState(lying.handle) != 1)
            return out;
        db = std::move(lying);
    }
    std::map<std::string, std::string> keyNames; // folded path -> path as created
    // Forwards, then backwards: rows on both sides of a damaged page are found.
    for (const char* sql : {"SELECT path, name FROM keys ORDER BY rowid", "SELECT path, name FROM keys ORDER BY rowid DESC"})
        readUntilDamage(db.handle, sql, [&](Stmt& s) { keyNames.emplace(s.columnBlob(0), s.columnBlob(1)); });
    std::map<std::pair<std::string, std::string>, SalvagedValue> values;
    for (const char* sql : {"SELECT key, fold, name, type, data FROM vals ORDER BY rowid",
                            "SELECT key, fold, name, type, data FROM vals ORDER BY rowid DESC"}) {
        readUntilDamage(db.handle, sql, [&](Stmt& s) {
            const std::int64_t type = s.columnInt(3);
            // Rows of unknown type are dropped, as are Dword rows whose data is not 4 bytes.
            if (type != static_cast<std::int64_t>(ValueType::String) && type != static_cast<std::int64_t>(ValueType::Dword))
                return;
            SalvagedValue v;
            v.key = s.columnBlob(0);
            v.name = s.columnBlob(2);
            v.type = static_cast<ValueType>(type);
            v.data = s.columnBlob(4);
            if (v.type == ValueType::Dword && v.data.size() != 4)
                return;
            // Values are keyed by folded key path and folded name, matching the vals primary key.
            values.emplace(std::make_pair(v.key, s.columnBlob(1)), std::move(v));
        });
    }
    // The map orders by folded path, so a parent such as "a" comes before "a\b".
    for (const auto& [folded, name] : keyNames)
        out.keys.push_back(name);
    for (auto& [id, v] : values) {
        // A value whose key row was lost keeps its folded key path, which restoreHive recreates as
        // that spelling.
        if (auto it = keyNames.find(v.key); it != keyNames.end())
            v.key = it->second;
        out.values.push_back(std::move(v));
    }
    return out;
}

// Each key and value goes through createKey with its own connection; a BadName entry is skipped,
// other failures are remembered while restoring continues.
Outcome restoreHive(Hive hive, const Salvage& salvage)
{
    Outcome result = Outcome::Success;
    for (const std::string& path : salvage.keys) {
        Key key;
        if (Outcome st = createKey(hive, path, key); st != Outcome::Success && st != Outcome::BadName)
            result = st;
    }
    for (const SalvagedValue& v : salvage.values) {
        Key key;
        Outcome st = createKey(hive, v.key, key);
        if (st == Outcome::Success)
            st = key.setValue(v.name, v.type, v.data);
        if (st != Outcome::Success && st != Outcome::BadName)
            result = st;
    }
    return result;
}

// Texts are fixed strings with static lifetime; an unlisted value gives "unknown".
const char* statusText(Outcome status)
{
    switch (status) {
    case Outcome::Success: return "success";
    case Outcome::NotFound: return "not found";
    case Outcome::AccessDenied: return "access denied";
    case Outcome::MoreData: return "more data";
    case Outcome::KeyDeleted: return "key deleted";
    case Outcome::HasSubkeys: return "key has sub-keys";
    case Outcome::BadName: return "bad name";
    case Outcome::Failed: return "failed";
    case Outcome::Damaged: return "the hive is damaged";
    case Outcome::Busy: return "the hive is locked by another program";
    }
    return "unknown";
}

} // namespace quillo::platform::registry
