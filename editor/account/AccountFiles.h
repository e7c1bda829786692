#pragma once

#include <juce_core/juce_core.h>

/** The user name and access token of the last login, as "session.dat" keeps them. Both empty
    means there is no session.
*/
struct SavedSession
{
    juce::String accessToken;
    juce::String username;

    bool isEmpty() const noexcept { return accessToken.isEmpty() && username.isEmpty(); }
};

/** The plug-in's two small per-user files in the "Yelt" folder of the application-data folder:
    "session.dat" (user name, 0x1F, access token) and "preferences.dat" (one JSON object holding
    the window size as "sizeID").

    Every operation runs on the message thread and uses no editor state; the editor's members of
    the same names forward here. Readers never create anything and read only regular files: a
    missing, oversized or damaged file (text that is not strict UTF-8, JSON that
    yelt::parseCheckedJson refuses), a folder, a device or a pipe at the path read as nothing,
    at once. Writers replace the whole file through a checked temporary file and report whether
    that worked; a failure leaves the old file as it was.
*/
struct AccountFiles
{
    /** Files larger than this are not ours: readers stop at this many bytes and refuse them. */
    static constexpr juce::int64 maxFileSize = 1024 * 1024;

    static constexpr const char* sessionFileName = "session.dat";
    static constexpr const char* preferencesFileName = "preferences.dat";

    /** The "Yelt" folder: under $XDG_CONFIG_HOME when that is set to an absolute path, else under
        ~/.config. Nothing is created or tested.
    */
    static juce::File appDataFolder();

    /** A file of that name in the "Yelt" folder; nothing is created or tested. */
    static juce::File appDataFile (const juce::String& fileName);

    static SavedSession readSessionFile();

    /** Replaces "session.dat"; the folder is made private (0700) and the file readable only by
        its owner (0600). True when the new file is in place.
    */
    static bool writeSessionFile (const juce::String& username, const juce::String& accessToken);

    /** The object stored in "preferences.dat", or a void var. */
    static juce::var readPreferences();

    /** Replaces "preferences.dat" with the preferences as JSON. True when the new file is in place. */
    static bool writePreferences (const juce::var& preferences);

    /** Reads the preferences, sets one key (in place, or appended) and writes them all back. */
    static bool savePreference (const juce::String& key, const juce::var& value);

    /** The stored window size number: "sizeID" as an integer when it is 1 to 4, else 2. */
    static int storedSizeId();

    /** The stored window size number (as storedSizeId), and whether the preferences hold a "sizeID"
        that gives no size (outside 1 to 4 as an integer), which the window writes back.
    */
    struct StoredSize
    {
        int id;
        bool unusable;
    };

    static StoredSize readStoredSize();

    /** "\n" not preceded by "\r" becomes "\r\n"; "\r\n" and a lone "\r" stay as they are. */
    static juce::String withCrLfLineEnds (const juce::String& text);

    AccountFiles() = delete;
};
