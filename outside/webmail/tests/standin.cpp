/*
 * Test helpers for webmail-server: Mailbox writes a temporary mailbox folder of account.conf
 * files, mails and accepted lists, and StandIn runs the built webmail-server over such a folder
 * and inspects it through files. StandIn passes port 0, waits until the port file names the chosen
 * port, and then lets tests read its request log and state file and rewrite its faults file. Both
 * classes create their folder with mkdtemp in the constructor and remove it in the destructor.
 */
#include "standin.h"

#include "quillo/platform/cp949.h"
#include "quillo/platform/file_io.h"
#include "test_support.h"

#include <csignal>
#include <fstream>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace webmail::testing {

namespace {

// mkdtemp replaces the six X's in place and creates the directory; a failure aborts the test run
// rather than returning a path that does not exist.
fs::path freshFolder(const char* stem)
{
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    return tmpl;
}

// Creates missing parent folders and truncates, so writing a file twice keeps only the second
// content; a failed write aborts.
void write(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        std::abort();
}

} // namespace

std::string textMail(const std::string& fromName, const std::string& fromAddress, const std::string& subject,
                     const std::string& body, const std::string& date)
{
    // The caller's strings go in without conversion, after a fixed To and a euc-kr text/plain
    // header, with CRLF line ends.
    return "From: \"" + fromName + "\" <" + fromAddress + ">\r\nTo: family@hanmail.net\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=euc-kr\r\n\r\n" + body +
           "\r\n";
}

Mailbox::Mailbox() : folder_(freshFolder("webmail-box")) {}

Mailbox::~Mailbox()
{
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void Mailbox::account(const std::string& id, const std::string& password, const std::string& prefix)
{
    // Two key=value lines, password then prefix.
    write(folder_ / id / "account.conf", "password=" + password + "\nprefix=" + prefix + "\n");
}

void Mailbox::mail(const std::string& id, const std::string& folderName, const std::string& name,
                   const std::string& text, bool read)
{
    // The file ending carries the read flag: "<name>.read.txt" for read mails, "<name>.txt" for
    // unread ones; rawMail does the same with .eml.
    write(folder_ / id / folderName / (name + (read ? ".read.txt" : ".txt")), text);
}

void Mailbox::rawMail(const std::string& id, const std::string& folderName, const std::string& name,
                      const std::string& bytes, bool read)
{
    write(folder_ / id / folderName / (name + (read ? ".read.eml" : ".eml")), bytes);
}

void Mailbox::accepted(const std::string& id, const std::vector<std::string>& addresses)
{
    std::string text;
    for (const auto& a : addresses)
        text += a + "\n";
    // One address per line, each followed by a newline.
    write(folder_ / id / "accepted.txt", text);
}

StandIn::StandIn(const fs::path& mailbox, const std::vector<std::string>& extraArgs, bool keepState)
    : dir_(freshFolder("webmail-server"))
{
    // Port 0 lets the server choose a free port and name it in the port file; extraArgs come last.
    std::vector<std::string> args = {(quillo::testing::builtProgramFolder() / "webmail-server").string(),
                                     "--port", "0", "--mailbox", mailbox.string(), "--log", (dir_ / "requests.log").string(),
                                     "--port-file", (dir_ / "port").string(), "--faults", (dir_ / "faults.txt").string()};
    if (keepState) {
        args.push_back("--state");
        args.push_back((dir_ / "state.txt").string());
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = quillo::testing::spawnProgram(args, dir_ / "stdout.txt", dir_ / "stderr.txt");
    if (pid_ <= 0)
        return;
    // Polls until the port file holds a positive number or the process has already exited, so a
    // server that fails at start ends the wait early.
    quillo::testing::waitFor([&] {
        const std::string text = quillo::testing::readFile(dir_ / "port");
        if (!text.empty())
            port_ = std::atoi(text.c_str());
        return port_ > 0 || quillo::testing::waitForExit(pid_, 0ms).has_value();
    });
}

StandIn::~StandIn()
{
    // SIGTERM first; a process still running after 5 seconds gets SIGKILL and is reaped with
    // waitpid.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!quillo::testing::waitForExit(pid_, 5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string StandIn::connectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

std::string StandIn::log() const { return quillo::testing::readFile(dir_ / "requests.log"); }

bool StandIn::logHas(const std::string& text) const
{
    // Waits up to 2 seconds, since a line is logged only after its reply went out.
    return quillo::testing::waitFor([&] { return log().find(text) != std::string::npos; }, 2s);
}

std::string StandIn::state() const { return quillo::testing::readFile(dir_ / "state.txt"); }

// Splits each state line at tabs and keeps the third cell of every line whose account and folder
// cells match, in file order.
std::vector<std::string> StandIn::idsIn(const std::string& account, const std::string& folderName) const
{
    std::vector<std::string> ids;
    std::istringstream in(state());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        for (std::string cell; std::getline(cellsIn, cell, '\t');)
            cells.push_back(cell);
        if (cells.size() >= 3 && cells[0] == account && cells[1] == folderName)
            ids.push_back(cells[2]);
    }
    return ids;
}

void StandIn::setFaults(const std::string& rules) const
{
    // Replaced atomically, so a read by the running server sees either the old or the new rules.
    if (!quillo::platform::replaceFileAtomically(dir_ / "faults.txt", rules))
        std::abort();
}

int StandIn::requestCount(const std::string& text) const
{
    int count = 0;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            ++count;
    return count;
}

bool StandIn::waitForRequests(const std::string& text, int count) const
{
    // A line is logged just after its reply went out: give the last one a moment.
    const bool reached = quillo::testing::waitFor([&] { return requestCount(text) >= count; }, 5s);
    std::this_thread::sleep_for(50ms);
    // Reached means at least count lines within 5 seconds; after the pause the count must be
    // exactly count, so a late extra request fails the check.
    return reached && requestCount(text) == count;
}

std::filesystem::path StandIn::writePage(const std::string& name, const std::string& html) const
{
    const fs::path file = dir_ / name;
    // Stored in the code page, as the server's own pages are.
    write(file, quillo::platform::utf8ToCp949(html));
    return file;
}

} // namespace webmail::testing
