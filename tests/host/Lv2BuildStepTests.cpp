// JUCE's LV2 build step (juce_lv2_helper, run after every link of the LV2 target) loads the bundle
// and opens the plug-in window only to ask whether it is resizable. It runs with the real home of
// whoever builds: a window that restored a saved session there would send its token to the
// service on every build. So the step runs here as the build runs it, over a copy of the bundle,
// with a home holding a saved session, and must leave that home untouched and connect nowhere.
// Connections are seen through a preloaded connect() recorder (ConnectRecorder.c), whatever the
// address; where the recorder cannot see a known connection the test says so and is skipped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

std::string environmentValue (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? value : "";
}

std::string readFile (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile (const fs::path& file, const std::string& bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/** dconf's cache, which /usr/bin/gsettings creates: JUCE's Desktop runs it to ask for the GTK theme
    (dark mode) as soon as any JUCE component needs a look-and-feel, in every JUCE window. It is
    no file of the plug-in's, and holds nothing of it.
*/
bool isGsettingsCache (const fs::path& relativePath)
{
    const auto text = relativePath.generic_string();
    return text == ".cache" || text.rfind (".cache/dconf", 0) == 0;
}

/** Everything under a folder, as far as a write would change it. */
struct Entry
{
    bool folder = false;
    std::string contents;
    ino_t inode = 0;
    long long modifiedNs = 0;

    bool operator== (const Entry& other) const
    {
        return folder == other.folder && contents == other.contents && inode == other.inode && modifiedNs == other.modifiedNs;
    }
};

std::map<std::string, Entry> snapshot (const fs::path& root)
{
    std::map<std::string, Entry> entries;

    for (const auto& item : fs::recursive_directory_iterator (root))
    {
        if (isGsettingsCache (fs::relative (item.path(), root)))
            continue;

        struct stat info {};

        if (::lstat (item.path().c_str(), &info) != 0)
            continue;

        Entry entry;
        entry.folder = S_ISDIR (info.st_mode);
        entry.inode = info.st_ino;
        entry.modifiedNs = (long long) info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;

        if (S_ISREG (info.st_mode))
            entry.contents = readFile (item.path());

        entries[fs::relative (item.path(), root).string()] = entry;
    }

    return entries;
}

std::string describe (const std::map<std::string, Entry>& entries)
{
    std::string text;

    for (const auto& [path, entry] : entries)
        text += "  " + path + (entry.folder ? "/" : " (" + std::to_string (entry.contents.size()) + " bytes)") + "\n";

    return text;
}

struct Run
{
    int exitCode = -1;
    std::string output;
};

/** Runs a program with an environment of its own and its output (both streams) in a file. */
Run runProgram (const std::vector<std::string>& arguments, const std::map<std::string, std::optional<std::string>>& changes,
                const fs::path& outputFile)
{
    std::vector<std::string> environment;

    for (auto** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        const auto name = entry.substr (0, entry.find ('='));

        if (changes.count (name) == 0)
            environment.push_back (entry);
    }

    for (const auto& [name, value] : changes)
        if (value.has_value())
            environment.push_back (name + "=" + *value);

    std::vector<char*> argv, envp;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    for (const auto& entry : environment)
        envp.push_back (const_cast<char*> (entry.c_str()));

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    Run run;
    pid_t pid = 0;

    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    posix_spawn_file_actions_destroy (&actions);
    run.output = readFile (outputFile);
    return run;
}

/** The X display that JUCE opens with this DISPLAY value: the number after the last ':' (":0.0"
    when DISPLAY is unset or empty, JUCE's own fallback).
*/
int displayNumber (const std::optional<std::string>& display)
{
    const auto name = display.value_or ("").empty() ? std::string (":0.0") : *display;
    const auto colon = name.rfind (':');
    return colon == std::string::npos ? 0 : std::atoi (name.c_str() + colon + 1);
}

/** The recorded connections to internet addresses (the lines of the recorder's log that are not
    local sockets), less the X display's own: when the display's local socket cannot be used, Xlib
    reaches display N over loopback TCP on port 6000 + N. That is the window system, which any
    JUCE component in the step connects to, not a request of the plug-in's.
*/
std::vector<std::string> internetConnections (const fs::path& log, std::optional<int> displayToAllow = std::nullopt)
{
    std::vector<std::string> found;
    std::istringstream lines (readFile (log));
    const auto port = displayToAllow.has_value() ? std::to_string (6000 + *displayToAllow) : std::string();

    for (std::string line; std::getline (lines, line);)
    {
        if (line.rfind ("inet", 0) != 0)
            continue;

        if (displayToAllow.has_value() && (line == "inet 127.0.0.1:" + port || line == "inet6 [::1]:" + port))
            continue;

        found.push_back (line);
    }

    return found;
}

class Lv2BuildStep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        helper = environmentValue ("YELT_LV2_HELPER");
        bundle = environmentValue ("YELT_LV2_BUNDLE");
        recorder = environmentValue ("YELT_CONNECT_RECORDER");
        ASSERT_FALSE (helper.empty() || bundle.empty() || recorder.empty())
            << "YELT_LV2_HELPER, YELT_LV2_BUNDLE and YELT_CONNECT_RECORDER name the build's files (CTest sets them)";
        ASSERT_TRUE (fs::is_regular_file (helper)) << helper;
        ASSERT_TRUE (fs::is_regular_file (fs::path (bundle) / "libYelt.so")) << bundle;
        ASSERT_TRUE (fs::is_regular_file (recorder)) << recorder;

        char folderTemplate[] = "/tmp/yelt-lv2-build-step-XXXXXX";
        ASSERT_NE (::mkdtemp (folderTemplate), nullptr);
        scratch = folderTemplate;
    }

    void TearDown() override
    {
        if (! scratch.empty())
        {
            std::error_code ignored;
            fs::remove_all (scratch, ignored);
        }
    }

    /** The recorder sees a connection that is known to be made: a socket of Python's own, to a
        loopback port. Without that, a clean log would prove nothing.
    */
    bool recorderSeesConnections (std::string& why)
    {
        const auto log = scratch / "control-connect.log";
        const auto run = runProgram ({ "/usr/bin/python3", "-c",
                                       "import socket\n"
                                       "s = socket.socket()\n"
                                       "s.settimeout(1)\n"
                                       "s.connect_ex(('127.0.0.1', 9))\n" },
                                     { { "LD_PRELOAD", recorder.string() }, { "YELT_CONNECT_LOG", log.string() } },
                                     scratch / "control-output.txt");

        if (run.exitCode != 0)
        {
            why = "python3 could not run under the recorder (exit " + std::to_string (run.exitCode) + "): " + run.output;
            return false;
        }

        const auto seen = internetConnections (log);

        if (seen.size() != 1 || seen[0] != "inet 127.0.0.1:9")
        {
            why = "the preloaded recorder did not see a known connection (log: \"" + readFile (log) + "\")";
            return false;
        }

        return true;
    }

    fs::path helper, bundle, recorder, scratch;
};

TEST_F (Lv2BuildStep, WithASavedSessionInTheHomeItWritesNothingThereAndConnectsNowhere)
{
    std::string why;

    if (! recorderSeesConnections (why))
        GTEST_SKIP() << "no way to see this process's connections here: " << why;

    // As the build runs it, and as a build run from a desktop would (with the display), and from
    // a terminal or CI without one.
    std::vector<std::pair<std::string, std::optional<std::string>>> displays { { "no display", std::nullopt } };

    if (const auto display = environmentValue ("DISPLAY"); ! display.empty())
        displays.emplace_back ("display " + display, display);

    for (const auto& [label, display] : displays)
    {
        SCOPED_TRACE (label);
        const auto round = scratch / (display.has_value() ? "with-display" : "without-display");

        // The bundle as the link leaves it, before the step writes its descriptions.
        const auto bundleCopy = round / "bundle" / "Yelt.lv2";
        fs::create_directories (bundleCopy);
        fs::copy_file (fs::path (bundle) / "libYelt.so", bundleCopy / "libYelt.so");

        // A home where someone once logged in.
        const auto home = round / "home";
        const auto config = home / ".config";
        fs::create_directories (config / "Yelt");
        fs::create_directories (home / "Documents");
        writeFile (config / "Yelt" / "session.dat", std::string ("demo") + '\x1f' + "token-that-must-stay-here");
        const auto before = snapshot (home);

        const auto log = round / "connect.log";
        const auto run = runProgram ({ helper.string(), (bundleCopy / "libYelt.so").string() },
                                     { { "HOME", home.string() },
                                       { "XDG_CONFIG_HOME", config.string() },
                                       { "DISPLAY", display },
                                       { "LD_PRELOAD", recorder.string() },
                                       { "YELT_CONNECT_LOG", log.string() } },
                                     round / "helper-output.txt");

        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The step did its work, the window included: its answer to isResizable is in the UI's description.
        std::string descriptions;

        for (const auto& item : fs::directory_iterator (bundleCopy))
            if (item.path().extension() == ".ttl")
                descriptions += readFile (item.path());

        EXPECT_NE (descriptions.find ("ui:noUserResize"), std::string::npos) << "the step did not describe the window";

        EXPECT_TRUE (internetConnections (log, displayNumber (display)).empty()) << "connections:\n" << readFile (log);

        const auto after = snapshot (home);
        EXPECT_TRUE (after == before) << "before:\n" << describe (before) << "after:\n" << describe (after);

        EXPECT_EQ (run.output.find ("JUCE Assertion failure"), std::string::npos) << run.output;
    }
}

} // namespace
