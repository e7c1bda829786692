#pragma once

#include <juce_core/juce_core.h>

namespace yelt::test
{

/** Runs the local service (tools/local-service/yelt_service.py) as a child process on a free
    loopback port with its control API, for the lifetime of the object.

    The script is the one named by the environment variable YELT_LOCAL_SERVICE (CTest sets it),
    else the one in this source tree.
*/
class LocalService
{
public:
    /** Starts the service and waits (bounded) for its LISTENING line. Extra arguments are passed on. */
    explicit LocalService (const juce::StringArray& extraArguments = {});
    ~LocalService();

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }

    /** The site's base address, "http://127.0.0.1:<port>", and the API's, that plus "/api". */
    juce::String getWebsiteUrl() const;
    juce::String getApiUrl() const;

    /** Points serviceBaseUrl() and websiteBaseUrl() at this service until the object is destroyed. */
    void useAsServiceBaseUrls();

    /** One request to the control API ("/_control" + path); returns the parsed JSON reply, or a
        void var when no reply came. A non-void body is sent as JSON with a POST.
    */
    juce::var control (const juce::String& path, const juce::var& body = {}) const;

    /** Queues a fault: `times` matching requests get `action` (see the service's README). */
    juce::var addFault (const juce::var& match, const juce::var& action, int times = 1) const;

    /** Clears users, tokens, log and faults, and releases faults that are still waiting. */
    void reset() const;

    /** The request log entries from sequence number `since` on. */
    juce::Array<juce::var> requestLog (int since = 0) const;

    /** How many logged requests, from sequence number `since` on, had this method and path. A GET
        of an API path counts whether or not the service marked it as a probe.
    */
    int countRequests (const juce::String& method, const juce::String& path, int since = 0) const;

    /** The value of a header (its name in any case) of a request log entry; empty when it has none. */
    static juce::String headerOf (const juce::var& logEntry, const juce::String& name);

    /** Creates an account; returns its access token. */
    juce::String createUser (const juce::String& username, const juce::String& email,
                             const juce::String& password, int credits) const;

    /** A loopback port on which nothing listens (it was bound a moment ago and closed). */
    static int findClosedPort();

    /** A JSON object from name and value pairs, for control bodies. */
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members);

private:
    juce::ChildProcess process;
    int port = 0;
    bool overridesBaseUrls = false;

    JUCE_DECLARE_NON_COPYABLE (LocalService)
};

} // namespace yelt::test
