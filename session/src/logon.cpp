/*
 * Starts the machine Run key's programs at log-on without a shell, and writes or removes the
 * autostart entry that makes the desktop session run the log-on program. runEntries reads the
 * key's string values and converts names and command lines from CP949 to UTF-8. startRunEntries
 * hands each line to parseCommand, which must find an absolute path to an executable file, then
 * starts it with startProgram. quoteExecArgument is shared with the browser launcher's desktop
 * entry.
 */
#include "logon.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/registry.h"


#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillo::logon {

namespace {

// Relative paths fail before any file check; the error code turns a failed stat into a plain
// false.
bool isExecutableFile(const fs::path& p)
{
    std::error_code ec;
    return p.is_absolute() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Case is ignored, so "RUN.EXE" counts too.
bool endsWithExe(std::string_view s) { return quillo::ascii::endsWithIgnoreCase(s, ".exe"); }

// The program path as named, or without ".exe" when only that one exists.
std::optional<fs::path> resolveProgram(std::string_view named)
{
    fs::path p{std::string(named)};
    if (isExecutableFile(p))
        return p;
    // "/opt/app/run.exe" that does not exist but "/opt/app/run" that is executable gives the
    // latter.
    if (endsWithExe(named)) {
        fs::path bare{std::string(named.substr(0, named.size() - 4))};
        if (isExecutableFile(bare))
            return bare;
    }
    return std::nullopt;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Quotes toggle grouping and are dropped; `have` keeps an empty quoted pair as an argument. `a "b
// c" ""` gives {"a", "b c", ""}, and `x"y z"` gives {"xy z"}. Backslashes get no special meaning.
std::vector<std::string> splitArguments(std::string_view text)
{
    std::vector<std::string> args;
    std::string cur;
    bool inQuotes = false, have = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (isBlank(c) && !inQuotes) {
            if (have)
                args.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have)
        args.push_back(cur);
    return args;
}

} // namespace

quillo::Result<Command> parseCommand(std::string_view line)
{
    using quillo::fail;
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    // A trailing line end is trimmed so it cannot become part of the last argument.
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty())
        return fail("empty command");
    if (line.find('\0') != std::string_view::npos || line.find('\n') != std::string_view::npos)
        return fail("command holds a control character");

    Command cmd;
    // `"/opt/My App/run" -x` gives the program "/opt/My App/run" and the arguments {"-x"}; an
    // empty pair "" names nothing and fails.
    if (line.front() == '"') {
        auto close = line.find('"', 1);
        if (close == std::string_view::npos)
            return fail("unclosed quote");
        std::string_view named = line.substr(1, close - 1);
        auto program = resolveProgram(named);
        if (!program)
            return fail("not an executable file given by an absolute path: " + std::string(named));
        cmd.program = *program;
        cmd.args = splitArguments(line.substr(close + 1));
        return cmd;
    }
    // Unquoted: try the longest run of words first, as paths may hold blanks.
    std::vector<std::size_t> ends;
    // Each index where blanks start after a word ends a candidate. For "/opt/My App/run -x" the
    // ends are 7, 15 and 18, tried longest first: the whole line, "/opt/My App/run", then
    // "/opt/My".
    for (std::size_t i = 0; i < line.size(); ++i)
        if (isBlank(line[i]) && i > 0 && !isBlank(line[i - 1]))
            ends.push_back(i);
    // The whole line is always a candidate and, tried first, covers a program that has no
    // arguments.
    ends.push_back(line.size());
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        std::string_view named = line.substr(0, *it);
        if (auto program = resolveProgram(named)) {
            cmd.program = *program;
            cmd.args = splitArguments(line.substr(*it));
            return cmd;
        }
    }
    return fail("not an executable file given by an absolute path: " + std::string(line));
}

// The Run key's string values, in the registry's order.
std::vector<std::pair<std::string, std::string>> runEntries()
{
    namespace reg = quillo::platform::registry;
    std::vector<std::pair<std::string, std::string>> entries;
    reg::Key key;
    // A key that cannot be opened or listed yields no entries, so nothing is started.
    if (reg::openKey(reg::Hive::Machine, kRunKey, reg::Access::Query, key) != reg::Outcome::Success)
        return entries;
    std::vector<std::string> names;
    if (key.valueNames(names) != reg::Outcome::Success)
        return entries;
    for (const auto& name : names) {
        reg::ValueType type{};
        std::size_t size = 0;
        // The size-only query reads just the type; values other than strings are skipped.
        if (key.queryValue(name, &type, nullptr, &size) != reg::Outcome::Success || type != reg::ValueType::String)
            continue;
        std::string bytes;
        if (key.getString(name, bytes) != reg::Outcome::Success)
            continue;
        if (auto nul = bytes.find('\0'); nul != std::string::npos)
            bytes.resize(nul); // a reader takes the text up to the first NUL
        // Names and command lines are converted from CP949 to UTF-8 before parsing.
        entries.emplace_back(quillo::platform::cp949ToUtf8(name), quillo::platform::cp949ToUtf8(bytes));
    }
    return entries;
}

int startRunEntries(std::vector<std::string>* report)
{
    int started = 0;
    // Report lines read like "Updater: started /opt/up/run", or give the entry's name with the
    // parse error or the failed start.
    for (const auto& [name, line] : runEntries()) {
        const auto cmd = parseCommand(line);
        const bool ok = cmd && quillo::platform::startProgram(cmd->program, cmd->args).has_value();
        std::string why;
        if (ok)
            ++started;
        else
            why = cmd ? "start failed: " + cmd->program.string() : cmd.error().message;
        if (report)
            report->push_back(name + ": " + (ok ? "started " + cmd->program.string() : why));
    }
    return started;
}

fs::path autostartEntryPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An empty or relative XDG_CONFIG_HOME is ignored; without HOME the base is /tmp/.config.
    if (config && *config && fs::path(config).is_absolute())
        base = config;
    else
        base = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".config";
    return base / "autostart" / "quillo-logon.desktop";
}

std::string quoteExecArgument(std::string_view arg)
{
    // An argument made only of these characters stays bare, e.g. "/opt/quillo/QuilloLogon"; an
    // empty one is always quoted as "".
    auto safe = [](char c) {
        return quillo::ascii::isAlnum(c) || std::string_view("/._-+=:,@").find(c) != std::string_view::npos;
    };
    std::string out;
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), safe)) {
        out = arg;
    } else {
        out = "\"";
        for (char c : arg) {
            // Inside double quotes these four characters get a backslash in front.
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    // Inside the entry's string value a backslash is written twice, and '%' starts a field code.
    std::string value;
    // `a$b` becomes `"a\$b"`, then is written `"a\\$b"`; `50%` becomes `"50%%"`.
    for (char c : out) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::string autostartEntryText(const fs::path& logonProgram, const fs::path& root)
{
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Quillo\n";
    text += "Comment=Starts the Quillo family protection at log-on\n";
    text += "Comment[ko]=로그온할 때 Quillo 가족 보호를 시작합니다\n";
    // No field code follows, so the log-on program gets no arguments from the session.
    text += "Exec=env " + quoteExecArgument("QUILLO_ROOT=" + root.string()) + " " + quoteExecArgument(logonProgram.string()) + "\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

quillo::Status installAutostart()
{
    using quillo::fail;
    std::error_code ec;
    fs::path program = quillo::platform::programFolder() / "QuilloLogon";
    program = fs::absolute(program, ec);
    fs::path root = fs::absolute(quillo::platform::rootFolder(), ec);
    // A line break in either path would split the Exec line and add keys to the entry.
    for (const auto& p : {program.string(), root.string()})
        if (p.find('\n') != std::string::npos || p.find('\r') != std::string::npos)
            return fail("a path holds a line break");
    fs::path entry = autostartEntryPath();
    if (!quillo::platform::ensureFolder(entry.parent_path(), 0755))
        return fail("cannot make " + entry.parent_path().string());
    return quillo::platform::replaceFileAtomically(entry, autostartEntryText(program, root));
}

bool removeAutostart()
{
    std::error_code ec;
    // A missing entry sets no error, so removing twice still reports success.
    fs::remove(autostartEntryPath(), ec);
    return !ec;
}

} // namespace quillo::logon
