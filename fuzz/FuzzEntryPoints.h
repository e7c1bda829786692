#pragma once

#include <cstddef>
#include <cstdint>

/** The plug-in's readers of outside input, each as one function of a byte string: the libFuzzer
    targets call one of them per input, and the corpus driver feeds them every file of a corpus.
    An entry aborts when the plug-in breaks a promise it makes about that input; crashes, hangs and
    sanitizer reports show themselves.
*/
namespace yelt::fuzz
{
    /** Once per process, before any entry: JUCE, a logger that keeps JUCE's assertion lines off
        stderr, and a scratch HOME (with XDG_CONFIG_HOME inside it) removed at exit, so that files
        an entry touches never reach the user's own folders.
    */
    void setUp();

    /** A saved state block as a host hands it to setStateInformation, then saved again. */
    int savedState (const std::uint8_t* data, std::size_t size);

    /** A reply body of the upload: the refusal texts, and the converted take made of it at the
        session rate that the input's length picks (44100 or 48000 Hz).
    */
    int uploadReply (const std::uint8_t* data, std::size_t size);

    /** An address a page in a web view asks to load: the "yelt://" link reader and its actions,
        with a system browser that opens nothing.
    */
    int linkScheme (const std::uint8_t* data, std::size_t size);

    /** The bytes as a reply to login, info and paylink, and as "session.dat" and "preferences.dat". */
    int accountText (const std::uint8_t* data, std::size_t size);

    /** The bytes as a take file: opened and read as a saved state's reload does. */
    int takeFile (const std::uint8_t* data, std::size_t size);

    struct Entry
    {
        const char* name;
        int (*run) (const std::uint8_t*, std::size_t);
    };

    /** Every entry, by the name of its corpus folder under fuzz/corpus. */
    inline constexpr Entry entries[] = {
        { "saved-state",  savedState },
        { "upload-reply", uploadReply },
        { "link-scheme",  linkScheme },
        { "account-text", accountText },
        { "take-file",    takeFile },
    };
}
