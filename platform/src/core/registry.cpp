#include "quillo/platform/registry.h"

#include "quillo/platform/paths.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace quillo::platform::registry {

namespace {

constexpr int kBusyTimeoutMs = 15000;

// ----- names ------------------------------------------------------------------------------------

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string fold(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = foldAscii(c);
    return out;
}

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
    for (char c : path) {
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
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0)
        return false;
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
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    int prepareCode() const { return rc_; }
    void text(int i, std::string_view t)
    {
        sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    void blob(int i, std::string_view b)
    {
        // A zero-length blob must still be a blob (not NULL): give a valid pointer.
        static const char empty = 0;
        sqlite3_bind_blob(stmt_, i, b.empty() ? &empty : b.data(), static_cast<int>(b.size()),
                          SQLITE_TRANSIENT);
    }
    void integer(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }
    std::int64_t columnInt(int i) { return sqlite3_column_int64(stmt_, i); }
    std::string columnBlob(int i)
    {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Runs SQL; retries a while when the database is busy beyond the busy handler.
int execRetry(sqlite3* db, const char* sql)
{
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < 200; ++attempt) {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (!isBusy(rc))
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt % 20));
    }
    return rc;
}

// 1 when both tables exist, 0 when not, -1 when the database cannot be read.
int tablesState(sqlite3* db)
{
    Stmt s(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')");
    if (!s.ok())
        return -1;
    if (s.step() != SQLITE_ROW)
        return -1;
    return s.columnInt(0) == 2 ? 1 : 0;
}

bool tablesExist(sqlite3* db) { return tablesState(db) == 1; }

// A file path for an SQLite URI: '%', '?' and '#' escaped.
std::string uriPath(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool ensureSchema(sqlite3* db)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (tablesExist(db))
            return true;
        // journal_mode is kept in the file; the first writer sets it.
        execRetry(db, "PRAGMA journal_mode=WAL");
        if (execRetry(db, "BEGIN IMMEDIATE") != SQLITE_OK)
            continue;
        int rc = sqlite3_exec(db,
                              "CREATE TABLE IF NOT EXISTS keys("
                              "  path TEXT PRIMARY KEY NOT NULL,"   // folded path
                              "  name TEXT NOT NULL);"              // path as created
                              "CREATE TABLE IF NOT EXISTS vals("
                              "  key TEXT NOT NULL,"                // folded key path
                              "  fold TEXT NOT NULL,"               // folded value name
                              "  name TEXT NOT NULL,"
                              "  type INTEGER NOT NULL,"
                              "  data BLOB NOT NULL,"
                              "  PRIMARY KEY(key, fold));",
                              nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return true;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return tablesExist(db);
}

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

// Opens the hive. forWrite: creates the database when missing; AccessDenied where the hive is
// not writable. For reading, a missing database is NotFound and a read-only one opens read-only.
Status openHive(Hive hive, bool forWrite, Db& out)
{
    const fs::path file = hivePath(hive);
    const bool writable = hiveWritable(hive);
    if (forWrite && !writable)
        return Status::AccessDenied;
    const bool exists = pathExists(file);
    if (!forWrite && !exists)
        return Status::NotFound;

    int flags = 0;
    if (writable) {
        if (!exists) {
            ensureFolder(registryFolder(), 0755);
            // The user's hive is the user's own; the machine hive is readable by everyone.
            const mode_t mode = hive == Hive::User ? 0600 : 0644;
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
            if (fd >= 0)
                ::close(fd);
        }
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else {
        flags |= SQLITE_OPEN_READONLY;
    }
    Db db;
    if (sqlite3_open_v2(file.c_str(), &db.handle, flags, nullptr) != SQLITE_OK)
        return Status::Failed;
    sqlite3_busy_timeout(db.handle, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.handle, 1);
    if (writable) {
        // The journal files stay after the last connection closes, so that users who may only
        // read the hive can still open it (a WAL database needs them).
        int persist = 1;
        sqlite3_file_control(db.handle, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        if (!ensureSchema(db.handle))
            return Status::Failed;
        sqlite3_exec(db.handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        out = std::move(db);
        return Status::Success;
    }
    int state = tablesState(db.handle);
    if (state < 0 && !pathExists(file.string() + "-wal")) {
        // A read-only hive whose journal files are gone and cannot be made here: nothing can
        // write it either, so it is read as it lies.
        Db fixed;
        const std::string uri = "file:" + uriPath(file.string()) + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &fixed.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK) {
            state = tablesState(fixed.handle);
            db = std::move(fixed);
        }
    }
    if (state < 0)
        return Status::Failed;
    if (state == 0)
        return Status::NotFound;
    out = std::move(db);
    return Status::Success;
}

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
    explicit WriteTxn(sqlite3* db) : db_(db) { ok_ = execRetry(db, "BEGIN IMMEDIATE") == SQLITE_OK; }
    ~WriteTxn()
    {
        if (ok_ && !done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const { return ok_; }
    bool commit()
    {
        done_ = true;
        if (execRetry(db_, "COMMIT") == SQLITE_OK)
            return true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

private:
    sqlite3* db_;
    bool ok_ = false;
    bool done_ = false;
};

} // namespace

// ----- Key --------------------------------------------------------------------------------------

struct Key::Impl {
    Hive hive = Hive::Machine;
    Access access = Access::Query;
    std::string path;   // as created
    std::string folded; // lookup form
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

bool Key::isOpen() const { return impl_ != nullptr; }
Hive Key::hive() const { return impl_ ? impl_->hive : Hive::Machine; }
Access Key::access() const { return impl_ ? impl_->access : Access::Query; }
const std::string& Key::path() const
{
    static const std::string none;
    return impl_ ? impl_->path : none;
}
void Key::close() { impl_.reset(); }

Status Key::setString(std::string_view name, std::string_view bytes)
{
    return setValue(name, ValueType::String, bytes);
}

Status Key::setDword(std::string_view name, std::uint32_t value)
{
    char le[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                  static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
    return setValue(name, ValueType::Dword, std::string_view(le, 4));
}

Status Key::setValue(std::string_view name, ValueType type, std::string_view data)
{
    if (!impl_)
        return Status::Failed;
    if (impl_->access != Access::All)
        return Status::AccessDenied;
    if (name.find('\0') != std::string_view::npos)
        return Status::BadName;
    if (type == ValueType::Dword && data.size() != 4)
        return Status::Failed;
    if (!hiveWritable(impl_->hive))
        return Status::AccessDenied;
    WriteTxn txn(impl_->db);
    if (!txn.ok())
        return Status::Failed;
    if (!keyRowExists(impl_->db, impl_->folded))
        return Status::KeyDeleted;
    Stmt s(impl_->db, "INSERT INTO vals(key, fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT(key, fold) DO UPDATE SET name=excluded.name, type=excluded.type, "
                      "data=excluded.data");
    if (!s.ok())
        return Status::Failed;
    s.text(1, impl_->folded);
    s.text(2, fold(name));
    s.text(3, name);
    s.integer(4, static_cast<std::int64_t>(type));
    s.blob(5, data);
    if (s.step() != SQLITE_DONE)
        return Status::Failed;
    return txn.commit() ? Status::Success : Status::Failed;
}

Status Key::deleteValue(std::string_view name)
{
    if (!impl_)
        return Status::Failed;
    if (impl_->access != Access::All)
        return Status::AccessDenied;
    if (!hiveWritable(impl_->hive))
        return Status::AccessDenied;
    WriteTxn txn(impl_->db);
    if (!txn.ok())
        return Status::Failed;
    if (!keyRowExists(impl_->db, impl_->folded))
        return Status::KeyDeleted;
    Stmt s(impl_->db, "DELETE FROM vals WHERE key=?1 AND fold=?2");
    if (!s.ok())
        return Status::Failed;
    s.text(1, impl_->folded);
    s.text(2, fold(name));
    if (s.step() != SQLITE_DONE)
        return Status::Failed;
    const bool removed = sqlite3_changes(impl_->db) > 0;
    if (!txn.commit())
        return Status::Failed;
    return removed ? Status::Success : Status::NotFound;
}

Status Key::queryValue(std::string_view name, ValueType* type, void* buffer, std::size_t* size) const
{
    if (!impl_ || !size)
        return Status::Failed;
    if (name.find('\0') != std::string_view::npos)
        return Status::BadName;
    std::int64_t storedType = 0;
    std::string data;
    {
        Stmt s(impl_->db, "SELECT type, data FROM vals WHERE key=?1 AND fold=?2");
        if (!s.ok())
            return Status::Failed;
        s.text(1, impl_->folded);
        s.text(2, fold(name));
        int rc = s.step();
        if (rc == SQLITE_DONE)
            return keyRowExists(impl_->db, impl_->folded) ? Status::NotFound : Status::KeyDeleted;
        if (rc != SQLITE_ROW)
            return Status::Failed;
        storedType = s.columnInt(0);
        data = s.columnBlob(1);
    }
    if (buffer && data.size() > *size) {
        *size = data.size();
        return Status::MoreData;
    }
    if (buffer && !data.empty())
        std::memcpy(buffer, data.data(), data.size());
    *size = data.size();
    if (type)
        *type = static_cast<ValueType>(storedType);
    return Status::Success;
}

Status Key::getString(std::string_view name, std::string& out, std::size_t maxSize) const
{
    std::size_t size = 0;
    Status st = queryValue(name, nullptr, nullptr, &size);
    if (st != Status::Success)
        return st;
    if (size > maxSize)
        return Status::MoreData;
    std::string buffer(size, '\0');
    std::size_t got = size;
    st = queryValue(name, nullptr, buffer.data(), &got);
    if (st == Status::MoreData) // grew in between: try once more within the limit
        return getString(name, out, maxSize);
    if (st != Status::Success)
        return st;
    buffer.resize(got);
    out = std::move(buffer);
    return Status::Success;
}

Status Key::getDword(std::string_view name, std::uint32_t& out) const
{
    unsigned char b[4] = {};
    std::size_t size = sizeof b;
    Status st = queryValue(name, nullptr, b, &size);
    if (st == Status::MoreData)
        return Status::Failed;
    if (st != Status::Success)
        return st;
    if (size != 4)
        return Status::Failed;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return Status::Success;
}

bool Key::hasValue(std::string_view name) const
{
    std::size_t size = 0;
    return queryValue(name, nullptr, nullptr, &size) == Status::Success;
}

Status Key::valueNames(std::vector<std::string>& out) const
{
    if (!impl_)
        return Status::Failed;
    std::vector<std::string> names;
    Stmt s(impl_->db, "SELECT name FROM vals WHERE key=?1 ORDER BY fold");
    if (!s.ok())
        return Status::Failed;
    s.text(1, impl_->folded);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        names.push_back(s.columnBlob(0));
    if (rc != SQLITE_DONE)
        return Status::Failed;
    if (names.empty() && !keyRowExists(impl_->db, impl_->folded))
        return Status::KeyDeleted;
    out = std::move(names);
    return Status::Success;
}

// ----- free functions ---------------------------------------------------------------------------

std::string hivePath(Hive hive)
{
    if (hive == Hive::Machine)
        return (registryFolder() / "machine.db").string();
    return (registryFolder() / ("user-" + std::to_string(::getuid()) + ".db")).string();
}

bool hiveWritable(Hive hive)
{
    const fs::path file = hivePath(hive);
    const fs::path folder = registryFolder();
    if (pathExists(file))
        return modeWritable(file) && modeWritable(folder);
    return modeWritable(nearestExisting(folder));
}

Status openKey(Hive hive, std::string_view path, Access access, Key& out)
{
    out.close();
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Status::BadName;
    if (access == Access::All && !hiveWritable(hive))
        return Status::AccessDenied;
    Db db;
    Status st = openHive(hive, false, db);
    if (st != Status::Success)
        return st;
    const std::string folded = fold(norm);
    std::string created;
    {
        Stmt s(db.handle, "SELECT name FROM keys WHERE path=?1");
        if (!s.ok())
            return Status::Failed;
        s.text(1, folded);
        int rc = s.step();
        if (rc == SQLITE_DONE)
            return Status::NotFound;
        if (rc != SQLITE_ROW)
            return Status::Failed;
        created = s.columnBlob(0);
    }
    out.impl_ = makeKeyImpl(hive, access, std::move(created), folded, db.release());
    return Status::Success;
}

Status createKey(Hive hive, std::string_view path, Key& out)
{
    out.close();
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Status::BadName;
    Db db;
    Status st = openHive(hive, true, db);
    if (st != Status::Success)
        return st;
    std::string created;
    {
        WriteTxn txn(db.handle);
        if (!txn.ok())
            return Status::Failed;
        // Every prefix at a separator, then the whole path.
        for (std::size_t i = 0; i <= norm.size(); ++i) {
            if (i == norm.size() || norm[i] == '\\') {
                const std::string prefix = norm.substr(0, i);
                Stmt s(db.handle, "INSERT OR IGNORE INTO keys(path, name) VALUES(?1, ?2)");
                if (!s.ok())
                    return Status::Failed;
                s.text(1, fold(prefix));
                s.text(2, prefix);
                if (s.step() != SQLITE_DONE)
                    return Status::Failed;
            }
        }
        Stmt q(db.handle, "SELECT name FROM keys WHERE path=?1");
        if (!q.ok())
            return Status::Failed;
        q.text(1, fold(norm));
        if (q.step() != SQLITE_ROW)
            return Status::Failed;
        created = q.columnBlob(0);
        if (!txn.commit())
            return Status::Failed;
    }
    out.impl_ = makeKeyImpl(hive, Access::All, std::move(created), fold(norm), db.release());
    return Status::Success;
}

Status deleteKey(Hive hive, std::string_view path)
{
    const std::string norm = normalizePath(path);
    if (norm.empty())
        return Status::BadName;
    if (!pathExists(hivePath(hive)))
        return Status::NotFound;
    if (!hiveWritable(hive))
        return Status::AccessDenied;
    Db db;
    Status st = openHive(hive, true, db);
    if (st != Status::Success)
        return st;
    const std::string folded = fold(norm);
    WriteTxn txn(db.handle);
    if (!txn.ok())
        return Status::Failed;
    if (!keyRowExists(db.handle, folded))
        return Status::NotFound;
    {
        // Sub-keys: paths that start with "<key>\"; '\' + 1 is ']'.
        Stmt s(db.handle, "SELECT 1 FROM keys WHERE path >= ?1 AND path < ?2 LIMIT 1");
        if (!s.ok())
            return Status::Failed;
        s.text(1, folded + "\\");
        s.text(2, folded + "]");
        int rc = s.step();
        if (rc == SQLITE_ROW)
            return Status::HasSubkeys;
        if (rc != SQLITE_DONE)
            return Status::Failed;
    }
    for (const char* sql : {"DELETE FROM vals WHERE key=?1", "DELETE FROM keys WHERE path=?1"}) {
        Stmt s(db.handle, sql);
        if (!s.ok())
            return Status::Failed;
        s.text(1, folded);
        if (s.step() != SQLITE_DONE)
            return Status::Failed;
    }
    return txn.commit() ? Status::Success : Status::Failed;
}

bool keyExists(Hive hive, std::string_view path)
{
    Key key;
    return openKey(hive, path, Access::Query, key) == Status::Success;
}

const char* statusText(Status status)
{
    switch (status) {
    case Status::Success: return "success";
    case Status::NotFound: return "not found";
    case Status::AccessDenied: return "access denied";
    case Status::MoreData: return "more data";
    case Status::KeyDeleted: return "key deleted";
    case Status::HasSubkeys: return "key has sub-keys";
    case Status::BadName: return "bad name";
    case Status::Failed: return "failed";
    }
    return "unknown";
}

} // namespace quillo::platform::registry
