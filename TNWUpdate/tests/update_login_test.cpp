// The updater's start: the administrator rule, the parent login and the way into the update window.
#include "update_test_support.h"

#include "UpdateInstall.h"
#include "UpdateLoginForm.h"
#include "UpdateMainModule.h"
#include "UpdateTexts.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/secret.h"
#include "quillo/platform/registry.h"
#include "quillo/platform/signature.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/tnwbutton.h"

#include <QLineEdit>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tnwupdate::testing {
namespace {

using quillo::platform::MessageKind;

class UpdaterStart : public UpdateFixture {};

TEST_F(UpdaterStart, WithoutAdministratorRightsOnlyTheRightsMessageShows)
{
    namespace reg = quillo::platform::registry;
    ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0444);
    ::chmod(quillo::platform::registryFolder().c_str(), 0555);
    UpdateMainModule updater;
    const bool began = updater.Begin();
    ::chmod(quillo::platform::registryFolder().c_str(), 0755);
    ::chmod(reg::hivePath(reg::Hive::Machine).c_str(), 0644);

    EXPECT_FALSE(began);
    EXPECT_EQ(updater.loginForm(), nullptr);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes.records()[0].title, texts::kProductTitle);
    EXPECT_EQ(boxes.records()[0].text, texts::kNoAdministrator);
}

TEST_F(UpdaterStart, ADamagedStoreThatLetsNoPasswordInIsToldAndEndsTheUpdater)
{
    ASSERT_TRUE(settings::WriteParentPassword("Family"));
    // The installation's key is gone: the sealed password no longer opens.
    fs::remove(quillo::platform::installationKeyFile());
    UpdateMainModule updater;
    EXPECT_FALSE(updater.Begin());
    EXPECT_EQ(updater.loginForm(), nullptr);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes.records()[0].text.toStdString(), settings::CheckStore(settings::Reader::Updater).messageText());

    // A login window that meets the damage later says so instead of "wrong password".
    boxes.clear();
    UpdateLoginForm login;
    login.show();
    login.PasswordBox()->setText(QStringLiteral("Family"));
    login.Login();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_NE(boxes.records()[0].text, texts::kWrongPassword);
    EXPECT_FALSE(login.loggedIn());
    EXPECT_TRUE(login.isVisible());
}

TEST_F(UpdaterStart, ThePasswordIgnoresLetterCaseAndAWrongOneKeepsTheWindow)
{
    struct Case {
        const char* name;
        std::string stored; // OMP; empty: the default manager password holds
        std::string typed;
        bool accepted;
    } cases[] = {
        {"default password", "", "6179", true},
        {"other letter case", "Family", "fAMILY", true},
        {"Korean password", "가족암호", "가족암호", true},
        {"wrong", "Family", "Famil", false},
        {"the default once a password is set", "Family", "6179", false},
        {"empty", "Family", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings::WriteParentPassword(c.stored));
        boxes.clear();
        UpdateMainModule updater;
        ASSERT_TRUE(updater.Begin());
        UpdateLoginForm* login = updater.loginForm();
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(login->isVisible());
        EXPECT_EQ(login->windowTitle(), texts::kLoginCaption);
        EXPECT_EQ(login->PasswordBox()->maxLength(), quillo::settings::kParentPasswordLength);
        EXPECT_EQ(login->PasswordBox()->echoMode(), QLineEdit::Password);
        login->PasswordBox()->setText(QString::fromStdString(c.typed));
        login->Login();
        if (c.accepted) {
            EXPECT_EQ(boxes.count(), 0u);
            EXPECT_FALSE(login->isVisible());
            ASSERT_NE(updater.updateForm(), nullptr);
            EXPECT_TRUE(updater.updateForm()->isVisible());
            EXPECT_EQ(updater.updateForm()->windowTitle(), texts::kUpdateCaption);
            EXPECT_FALSE(updater.updateForm()->stoppedFamily()) << "HWND3 is empty: nothing is sent";
        } else {
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.records()[0].kind, MessageKind::Error);
            EXPECT_EQ(boxes.records()[0].title, texts::kWrongPasswordTitle);
            EXPECT_EQ(boxes.records()[0].text, texts::kWrongPassword);
            EXPECT_TRUE(login->isVisible());
            EXPECT_EQ(login->PasswordBox()->text(), QString::fromStdString(c.typed)) << "the typed text stays";
            EXPECT_EQ(updater.updateForm(), nullptr);
            login->Cancel();
            EXPECT_FALSE(login->isVisible());
        }
    }
}

// The updater program itself, started as at log-on: it clears what a killed update left before its
// login window opens, where it then waits until the test ends it.
class ProgramStart {
public:
    explicit ProgramStart(const fs::path& program) : pid_(quillo::testing::spawnProgram({program.string()})) {}
    ~ProgramStart()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_;
};

std::string journalLine(const char* mark, const std::string& newBytes, const fs::path& target)
{
    return std::string(mark) + " " + quillo::platform::sha256Hex(newBytes) + " " + target.string() + "\n";
}

// What an installation killed with SIGKILL leaves: the root's journal of its targets; beside a
// target its kept copy and the temporary files (".<name>.XXXXXX") of the copy and of the kept copy;
// partial downloads in the staging folder. The next start rolls the installation back, within the
// program folder and the Windows folder only: a folder that is a link to another place is no place
// of theirs, however the journal names it.
TEST_F(UpdaterStart, TheNextStartRollsBackAKilledInstallationWithinItsFoldersOnly)
{
    const fs::path sysdata = windows() / "sysdata";
    const fs::path staging = programs / UpdateForm::kStagingFolderName;
    const fs::path elsewhere = root.path() / "elsewhere";
    const fs::path linked = sysdata / "linked"; // a folder that is a link to a place outside
    writeFile(elsewhere / "y.dat", "the family's own file");
    fs::create_directory_symlink(elsewhere, linked);
    writeFile(sysdata / "website.dat", "new site list");
    writeFile(programs / "notes.txt", "new notes");
    writeFile(programs / "own.txt", "the parent's own notes");
    writeFile(staging / "QOFind", "half a progr");
    writeFile(windows() / kJournalName,
              journalLine("replaces", "new site list", sysdata / "website.dat") +
                  journalLine("adds", "new notes", programs / "notes.txt") +
                  journalLine("adds", "new own notes", programs / "own.txt") +
                  journalLine("adds", "the family's own file", linked / "y.dat") +
                  journalLine("replaces", "x", linked / "x.dat") + journalLine("adds", "z", elsewhere / "z.dat") +
                  journalLine("adds", "r", "relative.dat") + "end\n");
    // The journal an older updater kept in the staging folder, naming the same places.
    writeFile(staging / kJournalName, (linked / "x.dat").string() + "\n" + (elsewhere / "z.dat").string() + "\n");
    const struct {
        fs::path file;
        bool removed;
    } leftovers[] = {
        {sysdata / ".website.dat.Ab12Cd", true},           // the copy being written
        {sysdata / "..website.dat.previous.Xy34Zw", true}, // the kept copy being written
        {programs / ".notes.txt.Qq11Ww", true},            // a new file being written
        {sysdata / ".site.dat.Zz99Yy", false},             // no target of the update
        {sysdata / ".website.dat.toolong1", false},        // not a temporary name
        {sysdata / ".website.dat.HeLd00", false},          // a save that runs now holds it
        {elsewhere / ".x.dat.previous", false},            // below the link: outside the folders
        {elsewhere / ".x.dat.Aa00Bb", false},
        {elsewhere / ".z.dat.previous", false},            // a target where the updater never installs
        {elsewhere / ".z.dat.Aa00Bb", false},
    };
    for (const auto& l : leftovers)
        writeFile(l.file, "leftover");
    writeFile(sysdata / ".website.dat.previous", "old site list");
    writeFile(elsewhere / "x.dat", "the family's other file");
    quillo::platform::UniqueFd held(::open((sysdata / ".website.dat.HeLd00").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    // While the root's installation runs, and while an update window holds the staging folder,
    // what each of them holds is not touched.
    {
        auto installing = quillo::platform::SingleInstanceLock::acquireFile(windows() / kJournalLockName);
        ASSERT_TRUE(installing && *installing);
        StagingLock window(staging);
        ASSERT_TRUE(window.held());
        EXPECT_EQ(removeStrayFiles(staging, programs, windows()), 0);
        EXPECT_TRUE(fs::exists(staging / "QOFind"));
        EXPECT_TRUE(fs::exists(sysdata / ".website.dat.Ab12Cd"));
        EXPECT_TRUE(fs::exists(windows() / kJournalName));
    }

    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    EXPECT_NE(updater.loginForm(), nullptr);
    for (const auto& l : leftovers)
        EXPECT_EQ(fs::exists(l.file), !l.removed) << l.file;
    EXPECT_EQ(readFile(sysdata / "website.dat"), "old site list") << "the kept copy is back";
    EXPECT_FALSE(fs::exists(sysdata / ".website.dat.previous"));
    EXPECT_FALSE(fs::exists(programs / "notes.txt")) << "a new file is taken away";
    EXPECT_EQ(readFile(programs / "own.txt"), "the parent's own notes") << "a file the update did not put there stays";
    EXPECT_EQ(readFile(elsewhere / "y.dat"), "the family's own file");
    EXPECT_EQ(readFile(elsewhere / "x.dat"), "the family's other file");
    EXPECT_FALSE(fs::exists(windows() / kJournalName));
    EXPECT_FALSE(fs::exists(staging)) << "partial downloads and the old journal are gone";
    // A start after a clean end finds nothing to do.
    EXPECT_EQ(removeStrayFiles(staging, programs, windows()), 0);
}

// A FIFO in the place of the journal (where this updater keeps it, and where an older one did) is
// never opened for reading: the program starts, clears the staging folder and opens its login.
TEST_F(UpdaterStart, AFifoInThePlaceOfTheJournalDoesNotHoldTheProgram)
{
    const fs::path staging = programs / UpdateForm::kStagingFolderName;
    writeFile(staging / "QOFind", "half a progr");
    ASSERT_EQ(::mkfifo((staging / kJournalName).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((windows() / kJournalName).c_str(), 0600), 0);
    ProgramStart updater(built / "TNWUpdate");
    EXPECT_TRUE(quillo::testing::waitFor([&] { return !fs::exists(staging); }, quillo::testing::kPatience));
    EXPECT_TRUE(updater.running()) << "it waits at its login window";
    struct stat st {};
    EXPECT_TRUE(::lstat((windows() / kJournalName).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "not ours: left alone";
}

// An installation killed (kill -9) after any one of its changes on disk, then the updater program
// started again: every file of the update is new, or every one is as before, and nothing else of the
// installation is left.
TEST_F(UpdaterStart, AnInstallationKilledAtAnyPointIsWholeOrUndoneAfterTheNextStart)
{
    const fs::path staging = programs / UpdateForm::kStagingFolderName;
    const fs::path journal = windows() / kJournalName;
    const fs::path program = programs / "QOFind";
    const fs::path list = windows() / "sysdata/website.dat";
    const fs::path notes = programs / "notes.txt";
    auto filesBeside = [](const fs::path& file) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().find(file.filename().string()) != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    };
    int whole = 0, undone = 0;
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed after change " + std::to_string(killAt));
        writeFile(program, "old program");
        writeFile(list, "old site list");
        fs::remove(notes);
        const std::map<fs::path, std::string> staged = {
            {program, "new program"}, {list, "new site list"}, {notes, "new notes"}};
        std::vector<PlannedFile> files;
        for (const auto& [target, bytes] : staged) {
            writeFile(staging / target.filename(), bytes);
            files.push_back({staging / target.filename(), target, false, quillo::platform::sha256Hex(bytes),
                             target == list});
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int changes = 0;
            InstallOptions options{journal, programs, windows(), [&] {
                                       if (++changes == killAt)
                                           ::raise(SIGKILL);
                                   }};
            ::_exit(installAll(files, nullptr, options) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the installation ran to its end";
            break;
        }
        ASSERT_TRUE(fs::exists(journal));
        {
            ProgramStart updater(built / "TNWUpdate");
            ASSERT_TRUE(quillo::testing::waitFor([&] { return !fs::exists(journal) && !fs::exists(staging); },
                                                 quillo::testing::kPatience));
        }
        const bool isNew = readFile(program) == "new program" && readFile(list) == "new site list" &&
                           readFile(notes) == "new notes";
        const bool isOld = readFile(program) == "old program" && readFile(list) == "old site list" && !fs::exists(notes);
        EXPECT_TRUE(isNew || isOld) << readFile(program) << " / " << readFile(list) << " / " << readFile(notes);
        whole += isNew;
        undone += isOld;
        for (const fs::path& file : {program, list, notes})
            EXPECT_EQ(filesBeside(file), isOld && file == notes ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{file.filename().string()})
                << "no kept copy or temporary file beside " << file;
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(undone, 0);
}

// The launcher opened the updater at log-on; then the parent changed the password in the manager.
// The window that was open all along takes the new password, and the old one no more.
TEST_F(UpdaterStart, ThePasswordIsReadAtEachTry)
{
    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    UpdateLoginForm& login = *updater.loginForm();
    const struct {
        const char* stored; // written before the try; nullptr: left as it is
        const char* typed;
        bool accepted;
    } tries[] = {
        {"Family", "6179", false},
        {nullptr, "family", true},
    };
    for (const auto& t : tries) {
        SCOPED_TRACE(t.typed);
        if (t.stored) {
            ASSERT_TRUE(settings::WriteParentPassword(t.stored));
        }
        boxes.clear();
        login.PasswordBox()->setText(QString::fromUtf8(t.typed));
        login.Login();
        EXPECT_EQ(login.loggedIn(), t.accepted);
        EXPECT_EQ(boxes.count(), t.accepted ? 0u : 1u);
    }
    EXPECT_NE(updater.updateForm(), nullptr);
}

TEST_F(UpdaterStart, TheLoginWindowLooksFinished)
{
    UpdateMainModule updater;
    ASSERT_TRUE(updater.Begin());
    UpdateLoginForm& login = *updater.loginForm();
    login.PasswordBox()->setText(QStringLiteral("abcd"));
    QApplication::processEvents();
    for (const QWidget* part : login.findChildren<QWidget*>())
        if (part->parentWidget() == &login) {
            EXPECT_TRUE(login.rect().contains(part->geometry())) << part->objectName().toStdString();
        }
    EXPECT_EQ(login.LoginButton()->Caption(), QStringLiteral("로그인"));
    EXPECT_EQ(login.CancelButton()->Caption(), QStringLiteral("닫기"));
    EXPECT_FALSE(login.LoginButton()->geometry().intersects(login.CancelButton()->geometry()));
    EXPECT_TRUE(quillo::testing::saveScreenshot(login, root.path(), "tnwupdate_login.png"));
}

} // namespace
} // namespace tnwupdate::testing
