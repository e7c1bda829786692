/*
 * Tests for reading and writing the account files in a temporary home: where the folder lies, how
 * the session file splits into a name and a token at its one 0x1f separator, how preferences JSON
 * is read, merged and rewritten, and how damaged, oversized or non-regular files read as nothing.
 * Every test reaches the files only through AccountFiles and the fixture's paths, which the tests
 * expect to resolve under the ScopedTemporaryHome's folder. readBothPromptly runs both readers on
 * a thread of their own, so that a reader which blocks or reads without end stops the process
 * instead of hanging the run.
 */
#include "GuiTestSupport.h"
#include "support/TestSupport.h"

#include "common/SafeFileWriter.h"
#include "editor/account/AccountFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

namespace
{
using yelt::test::ScopedTemporaryHome;

// Only the permission bits, as 0700 or 0600; -1 if stat fails. stat follows links.
int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

// Makes the parent folder first so that a write into a fresh home succeeds. ASSERT_TRUE in a void
// helper leaves only the helper on failure; the calling test goes on.
void writeBytes (const juce::File& f, const juce::MemoryBlock& bytes)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Joins the parts by strlen, so no terminating NUL is added and none can be embedded. Splitting
// the parts keeps a hex escape such as "\x1f" from taking in the hex letters that follow it.
juce::MemoryBlock bytesOf (std::initializer_list<const char*> parts)
{
    juce::MemoryBlock block;

    for (auto* p : parts)
        block.append (p, std::strlen (p));

    return block;
}

class AccountFilesTest : public ::testing::Test
{
protected:
    // Fixture paths only: none of them creates anything.
    juce::File folder() const  { return home.getHome().getChildFile (".config/Yelt"); }
    juce::File session() const { return folder().getChildFile ("session.dat"); }
    juce::File prefs() const   { return folder().getChildFile ("preferences.dat"); }

    ScopedTemporaryHome home;
};

TEST_F (AccountFilesTest, FolderFollowsXdgConfigHomeOnlyWhenAbsolute)
{
    // appDataFile is a child of the same folder that appDataFolder gives.
    EXPECT_EQ (AccountFiles::appDataFile ("WebView2Loader.dll"), folder().getChildFile ("WebView2Loader.dll"));

    ::setenv ("XDG_CONFIG_HOME", home.getHome().getChildFile ("elsewhere").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (AccountFiles::appDataFolder(), home.getHome().getChildFile ("elsewhere/Yelt"));

    ::setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ (AccountFiles::appDataFolder(), home.getHome().getChildFile (".config/Yelt"));

    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (AccountFiles::appDataFolder(), home.getHome().getChildFile (".config/Yelt"));

    EXPECT_FALSE (folder().exists()); // asking creates nothing
}

struct SessionCase
{
    const char* name;
    juce::MemoryBlock contents;
    const char* username;
    const char* token;
};

TEST_F (AccountFilesTest, SessionFileContents)
{
    // Only exactly one separator yields a pair; zero or two or more give both fields empty, and an
    // empty token after the separator still keeps the name.
    const SessionCase cases[] = {
        { "name, separator, token", bytesOf ({ "singer@example.com", "\x1f", "tok.en-123" }), "singer@example.com", "tok.en-123" },
        { "empty file", {}, "", "" },
        { "no separator", bytesOf ({ "singer" }), "", "" },
        { "two separators", bytesOf ({ "sin", "\x1f", "ger", "\x1f", "token" }), "", "" },
        { "trailing separator", bytesOf ({ "singer", "\x1f", "token", "\x1f" }), "", "" },
        { "empty token", bytesOf ({ "singer", "\x1f" }), "singer", "" },
        { "UTF-8 byte-order mark", bytesOf ({ "\xef\xbb\xbf", "singer", "\x1f", "token" }), "singer", "token" },
        { "non-ASCII name", bytesOf ({ "J\xc3\xb6rg", "\x1f", "token" }), "J\xc3\xb6rg", "token" },
        { "NUL ends the text", bytesOf ({ "singer", "\x1f", "tok" }), "singer", "tok" },
        { "token runs to the end", bytesOf ({ "singer", "\x1f", "a b\r\nc" }), "singer", "a b\r\nc" },
    };

    // Checked before any write, so the folder does not exist yet.
    EXPECT_TRUE (AccountFiles::readSessionFile().isEmpty()); // no folder at all

    for (const auto& c : cases)
    {
        // A copy, because the cases are const and one of them is extended below.
        auto contents = c.contents;

        // bytesOf stops at a NUL, so the embedded NUL and the bytes after it are appended here;
        // the reader must stop there, giving the token "tok".
        if (juce::String (c.name) == "NUL ends the text")
            contents.append ("\0en", 3);

        writeBytes (session(), contents);
        const auto read = AccountFiles::readSessionFile();
        EXPECT_EQ (read.username, juce::String::fromUTF8 (c.username)) << c.name;
        EXPECT_EQ (read.accessToken, juce::String::fromUTF8 (c.token)) << c.name;
    }
}

juce::int64 residentBytes()
{
    juce::int64 pages = 0, resident = 0;
    // statm's second field counts resident pages; times the page size gives bytes.
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf (_SC_PAGESIZE);
}

/** Runs both readers and returns what they read. A reader that does not come back soon is a hang
    in the window's opening, and one that keeps growing is reading a device for ever: either ends
    this process before it blocks the run or exhausts the machine's memory.
*/
std::pair<SavedSession, juce::var> readBothPromptly()
{
    std::promise<std::pair<SavedSession, juce::var>> read;
    auto result = read.get_future();
    const auto residentBefore = residentBytes();
    // The thread holds `read` by reference, so this function must not return before the thread
    // ends: either the join below or _Exit.
    std::thread reader ([&read] { read.set_value ({ AccountFiles::readSessionFile(), AccountFiles::readPreferences() }); });

    for (int waited = 0; result.wait_for (std::chrono::milliseconds (20)) != std::future_status::ready; waited += 20)
    {
        // Limits: more than 5000 ms in 20 ms steps, or resident memory grown by over 256 << 20 =
        // 268,435,456 bytes. _Exit skips destructors and the still-blocked thread that could never
        // be joined.
        if (waited > 5000 || residentBytes() - residentBefore > ((juce::int64) 256 << 20))
        {
            std::cerr << "an account file reader did not return, or kept reading" << std::endl;
            std::_Exit (EXIT_FAILURE);
        }
    }

    // Reached only once the value is set, so the join does not wait long.
    reader.join();
    return result.get();
}

TEST_F (AccountFilesTest, ReadersTakeRegularFilesOnlyAndStopAtTheBound)
{
    // Each would read as a session or preferences if it were read whole.
    juce::MemoryBlock bigSession;
    bigSession.append ("singer\x1f", 7);
    // The bound plus one byte: setSize zero-fills, and memset then overwrites everything after the
    // 7-byte prefix, so the file is a valid name with a long token.
    bigSession.setSize (AccountFiles::maxFileSize + 1, true);
    std::memset (static_cast<char*> (bigSession.getData()) + 7, 'a', bigSession.getSize() - 7);

    juce::MemoryBlock bigPreferences;
    bigPreferences.append ("{\"sizeID\": 3}", 13);
    bigPreferences.setSize (AccountFiles::maxFileSize + 1, true);
    // Trailing spaces keep the 13-byte object valid JSON, so only its size can reject it.
    std::memset (static_cast<char*> (bigPreferences.getData()) + 13, ' ', bigPreferences.getSize() - 13);

    struct Case { const char* what; std::function<void (const juce::File& file, bool isSession)> make; };

    // A link to /dev/zero never ends when read, and opening a FIFO with no writer blocks; both
    // must be refused before any reading.
    const Case cases[] = {
        { "a folder", [] (const juce::File& f, bool) { f.createDirectory(); } },
        { "a file over the bound", [&] (const juce::File& f, bool isSession) { writeBytes (f, isSession ? bigSession : bigPreferences); } },
        { "a link to /dev/zero", [] (const juce::File& f, bool) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); } },
        { "a FIFO", [] (const juce::File& f, bool) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
    };

    for (const auto& c : cases)
    {
        for (const auto isSession : { true, false })
        {
            SCOPED_TRACE (juce::String (c.what) + (isSession ? " as session.dat" : " as preferences.dat"));
            // Recreated each time so that the previous case's link or FIFO does not linger.
            folder().deleteRecursively();
            folder().createDirectory();

            // The other file is valid: only the one at fault reads as nothing.
            writeBytes (isSession ? prefs() : session(), isSession ? bytesOf ({ R"({"sizeID": 4})" })
                                                                   : bytesOf ({ "singer", "\x1f", "token" }));
            c.make (isSession ? session() : prefs(), isSession);

            const auto [savedSession, preferences] = readBothPromptly();
            // Exactly the faulty file reads as nothing, and the valid one beside it still reads.
            EXPECT_EQ (savedSession.isEmpty(), isSession);
            EXPECT_EQ (preferences.isVoid(), ! isSession);
        }
    }

    // A folder in the session file's place also fails the write, and says so.
    folder().deleteRecursively();
    // A folder named session.dat stands where the file must be written.
    session().createDirectory();
    EXPECT_FALSE (AccountFiles::writeSessionFile ("singer", "token"));
    EXPECT_TRUE (session().isDirectory());
}

TEST_F (AccountFilesTest, SessionRoundTripsWithPrivateModes)
{
    ASSERT_TRUE (AccountFiles::writeSessionFile (juce::String::fromUTF8 ("J\xc3\xb6rg"), "t0k3n"));

    const auto read = AccountFiles::readSessionFile();
    EXPECT_EQ (read.username, juce::String::fromUTF8 ("J\xc3\xb6rg"));
    EXPECT_EQ (read.accessToken, "t0k3n");

    juce::MemoryBlock onDisk;
    session().loadFileAsData (onDisk);
    // Name, separator and token with nothing around them, as the reader expects.
    EXPECT_EQ (onDisk, bytesOf ({ "J\xc3\xb6rg", "\x1f", "t0k3n" })); // no header, no terminator

    EXPECT_EQ (modeOf (folder()), 0700);
    EXPECT_EQ (modeOf (session()), 0600);

    // Replacing keeps the mode and leaves no temporary file behind.
    ASSERT_TRUE (AccountFiles::writeSessionFile ("other", "token2"));
    EXPECT_EQ (modeOf (session()), 0600);
    // Counted once skipping hidden entries and once with them, so a left-over temporary file with
    // a dot name would also show.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A name with the separator in it is written as it is and never restored.
    ASSERT_TRUE (AccountFiles::writeSessionFile ("a\x1f" "b", "token"));
    EXPECT_TRUE (AccountFiles::readSessionFile().isEmpty());
}

TEST_F (AccountFilesTest, FailedWritesLeaveTheOldFileAndReportFailure)
{
    // A file named "Yelt" where the folder must be: nothing can be written, and both say so.
    folder().getParentDirectory().createDirectory();
    // A regular file named Yelt blocks creating the folder; both writers must return false and
    // leave it as it was.
    ASSERT_TRUE (folder().replaceWithText ("not a folder"));
    EXPECT_FALSE (AccountFiles::writeSessionFile ("singer", "token"));
    EXPECT_FALSE (AccountFiles::savePreference ("sizeID", 3));
    EXPECT_TRUE (AccountFiles::readSessionFile().isEmpty());
    EXPECT_FALSE (AccountFiles::readPreferences().isObject());
    EXPECT_EQ (folder().loadFileAsString(), "not a folder");
    folder().deleteFile();

    // A failed replacement of an existing file leaves it whole.
    ASSERT_TRUE (AccountFiles::writeSessionFile ("singer", "token"));
    const auto target = session();
    // A path inside a regular file and a default File both fail; the session written just before
    // must stay whole.
    EXPECT_FALSE (yelt::SafeFileWriter::replaceWithData (target.getChildFile ("inside-a-file"), bytesOf ({ "x" }), 0600));
    EXPECT_FALSE (yelt::SafeFileWriter::replaceWithData (juce::File(), bytesOf ({ "x" }), 0600));
    EXPECT_EQ (AccountFiles::readSessionFile().accessToken, "token");
}

//==============================================================================
TEST_F (AccountFilesTest, PreferencesKeepOtherKeysInOrder)
{
    // Three keys, one of them nested, so that the order and the untouched values can be checked
    // after a save.
    writeBytes (prefs(), bytesOf ({ R"({ "sizeID": 3, "theme": "dark", "nested": { "a": [1, 2] } })" }));

    ASSERT_TRUE (AccountFiles::savePreference ("sizeID", 4));

    const auto text = prefs().loadFileAsString();
    const auto saved = AccountFiles::readPreferences();
    ASSERT_TRUE (saved.isObject());

    const auto& properties = saved.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 3);
    EXPECT_EQ (properties.getName (0).toString(), "sizeID");
    EXPECT_EQ (properties.getName (1).toString(), "theme");
    EXPECT_EQ (properties.getName (2).toString(), "nested");
    EXPECT_EQ ((int) saved["sizeID"], 4);
    EXPECT_EQ (saved["theme"].toString(), "dark");
    EXPECT_TRUE (text.contains ("\r\n"));
    // With every CR LF removed, no lone LF may remain.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')); // every line end is CR LF

    // A new key is appended.
    ASSERT_TRUE (AccountFiles::savePreference ("other", "x"));
    // A key not yet stored goes last, at index 3.
    EXPECT_EQ (AccountFiles::readPreferences().getDynamicObject()->getProperties().getName (3).toString(), "other");
}

TEST_F (AccountFilesTest, PreferencesThatAreNotAnObjectReadAsNothingAndAreReplaced)
{
    for (auto* contents : { "[1, 2, 3]", "3", "\"text\"", "null", "{ broken", "" })
    {
        writeBytes (prefs(), bytesOf ({ contents }));
        EXPECT_TRUE (AccountFiles::readPreferences().isVoid()) << contents;
        // Any content that is not a JSON object gives the default size id 2.
        EXPECT_EQ (AccountFiles::storedSizeId(), 2) << contents;
    }

    // Saving over a non-object starts a new object holding only the saved key.
    ASSERT_TRUE (AccountFiles::savePreference ("sizeID", 2));
    const auto saved = AccountFiles::readPreferences();
    ASSERT_TRUE (saved.isObject());
    EXPECT_EQ (saved.getDynamicObject()->getProperties().size(), 1);
}

// The plug-in writes both files as UTF-8, and JSON that the framework's parser can hold: anything
// else is a damaged file and reads as nothing, without crashing the window that reads it.
TEST_F (AccountFilesTest, FilesThatAreNotStrictUtf8OrBeyondTheJsonBoundsReadAsNothing)
{
    // UTF-16 with a byte-order mark; the JUCE stream writes shorts little-endian.
    juce::MemoryOutputStream utf16;
    utf16.writeByte ((char) 0xff);
    utf16.writeByte ((char) 0xfe);
    for (auto c : juce::String ("singer\x1ftoken"))
        utf16.writeShort ((short) c);

    // Each breaks strict UTF-8 in a different way; the last is not UTF-8 at all.
    const juce::MemoryBlock sessions[] = {
        bytesOf ({ "sing\xc3" "er", "\x1f", "token" }),
        bytesOf ({ "singer", "\x1f", "tok\xc0\xaf" "en" }),
        bytesOf ({ "singer", "\x1f", "token\xed\xa0\x80" }),
        utf16.getMemoryBlock(),
    };

    for (const auto& bytes : sessions)
    {
        writeBytes (session(), bytes);
        EXPECT_TRUE (AccountFiles::readSessionFile().isEmpty()) << bytes.toString();
    }

    // As large as a file may be, and nothing but brackets: the parser would recurse a million deep.
    const juce::String preferences[] = {
        juce::String::repeatedString ("[", (int) AccountFiles::maxFileSize),
        R"({"sizeID": 3, "other": )" + juce::String::repeatedString ("[", 100000) + "}",
        R"({"sizeID": 3, "other": 99999999999999999999})",
        R"({"sizeID": 3, "other": 1e99999})",
    };

    for (const auto& text : preferences)
    {
        writeBytes (prefs(), bytesOf ({ text.toRawUTF8() }));
        EXPECT_TRUE (AccountFiles::readPreferences().isVoid()) << text.substring (0, 40);
        EXPECT_EQ (AccountFiles::storedSizeId(), 2) << text.substring (0, 40);
    }

    // A lone Latin-1 byte inside a string makes the whole file invalid, so even its valid sizeID
    // of 3 is ignored.
    writeBytes (prefs(), bytesOf ({ R"({"sizeID": 3, "name": "J)", "\xf6", R"(rg"})" }));
    EXPECT_EQ (AccountFiles::storedSizeId(), 2) << "Latin-1 text";

    // Saving replaces the damaged file, and the new value then reads back.
    ASSERT_TRUE (AccountFiles::savePreference ("sizeID", 4));
    EXPECT_EQ (AccountFiles::storedSizeId(), 4);
}

TEST_F (AccountFilesTest, StoredSizeIdForms)
{
    EXPECT_EQ (AccountFiles::storedSizeId(), 2); // no file
    // No stored sizeID is not unusable: only a stored one that gives no size is.
    EXPECT_FALSE (AccountFiles::readStoredSize().unusable);

    // unusable: a "sizeID" is stored and gives no size (the window writes its own back).
    struct Case { const char* json; int expected; bool unusable; };
    // 1 to 4 are used as stored; 0, 5, -1, "big" and 1e300 give 2 and unusable; the string "3" is
    // accepted and 2.9 truncates to a usable 2; a missing key or a non-object gives 2 and is not
    // unusable.
    const Case cases[] = {
        { R"({"sizeID": 1})", 1, false },   { R"({"sizeID": 4})", 4, false },
        { R"({"sizeID": 0})", 2, true },    { R"({"sizeID": 5})", 2, true },    { R"({"sizeID": -1})", 2, true },
        { R"({"sizeID": "3"})", 3, false }, { R"({"sizeID": 2.9})", 2, false }, { R"({"sizeID": "big"})", 2, true },
        { R"({"other": 3})", 2, false },    { "[3]", 2, false },            { R"({"sizeID": 1e300})", 2, true },
    };

    for (const auto& c : cases)
    {
        writeBytes (prefs(), bytesOf ({ c.json }));
        EXPECT_EQ (AccountFiles::storedSizeId(), c.expected) << c.json;
        EXPECT_EQ (AccountFiles::readStoredSize().id, c.expected) << c.json;
        EXPECT_EQ (AccountFiles::readStoredSize().unusable, c.unusable) << c.json;
    }
}

TEST (AccountFileText, LineEndsBecomeCrLf)
{
    // A lone LF becomes CR LF, an existing CR LF is kept, and a lone CR is left as it is.
    EXPECT_EQ (AccountFiles::withCrLfLineEnds ("a\nb"), "a\r\nb");
    EXPECT_EQ (AccountFiles::withCrLfLineEnds ("a\r\nb"), "a\r\nb");
    EXPECT_EQ (AccountFiles::withCrLfLineEnds ("a\rb\n\n"), "a\rb\r\n\r\n");
    EXPECT_EQ (AccountFiles::withCrLfLineEnds ({}), juce::String());
}

} // namespace
