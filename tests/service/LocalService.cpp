/*
 * Runs the local service script with python3 as a child process and talks to it over HTTP on
 * loopback. The constructor starts it with port 0 and reads its first output line to learn the
 * port the service chose. If starting fails or that line is wrong, port stays 0, and isRunning
 * reports exactly that. The test helpers all go through control(), which sends a GET or a JSON
 * POST under /_control and parses the JSON reply. The destructor undoes any base URL override made
 * by useAsServiceBaseUrls and kills the child if it still runs.
 */
#include "LocalService.h"

#include "service/ServiceEndpoints.h"

#include <thread>

namespace yelt::test
{

namespace
{
    // Bounds for the LISTENING line and for each connection to the control API.
    constexpr int startTimeoutMs = 20000;
    constexpr int controlTimeoutMs = 10000;

    juce::String scriptPath()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("YELT_LOCAL_SERVICE", {});
        // The environment variable, when set and non-empty, wins over the compiled-in script path.
        return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (YELT_LOCAL_SERVICE_SCRIPT);
    }

    /** Reads the first line of the child's output; the reading thread is freed by killing the child
        if the line does not come in time.
    */
    juce::String readFirstLine (juce::ChildProcess& child)
    {
        juce::String line;
        juce::WaitableEvent lineRead;

        std::thread reader ([&]
        {
            juce::MemoryOutputStream bytes;
            char c = 0;

            // Reads one byte at a time, so nothing past the first newline is consumed. Stops at a
            // newline or when no more output can be read.
            while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
                bytes.writeByte (c);

            line = bytes.toUTF8();
            lineRead.signal();
        });

        // After 20 seconds without a line, killing the child makes the blocked read return.
        if (! lineRead.wait (startTimeoutMs))
            child.kill();

        // Joins before returning, because the thread writes line and lineRead, both local to this
        // function.
        reader.join();
        return line;
    }
}

LocalService::LocalService (const juce::StringArray& extraArguments)
{
    // --port 0 leaves the choice of port to the service, which reports it on its first line.
    juce::StringArray command { "python3", scriptPath(), "--host", "127.0.0.1", "--port", "0",
                                "--enable-control", "--quiet" };
    command.addArray (extraArguments);

    // If the start fails, port stays 0 and isRunning() is false.
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return;

    const auto line = readFirstLine (process);
    const juce::String prefix ("YELT-SERVICE LISTENING http://127.0.0.1:");

    // Example: a line ending in ":54321" gives port 54321. Any other line kills the child and
    // leaves port at 0.
    if (line.startsWith (prefix))
        port = line.fromFirstOccurrenceOf (prefix, false, false).getIntValue();
    else
        process.kill();
}

LocalService::~LocalService()
{
    // Only the object that set the override clears it, by passing empty URLs.
    if (overridesBaseUrls)
        yelt::overrideServiceBaseUrlsForTesting ({}, {});

    if (process.isRunning())
    {
        process.kill();
        // Waits at most 5 seconds for the killed child to exit.
        process.waitForProcessToFinish (5000);
    }
}

juce::String LocalService::getWebsiteUrl() const { return "http://127.0.0.1:" + juce::String (port); }
juce::String LocalService::getApiUrl() const     { return getWebsiteUrl() + "/api"; }

void LocalService::useAsServiceBaseUrls()
{
    yelt::overrideServiceBaseUrlsForTesting (getApiUrl(), getWebsiteUrl());
    overridesBaseUrls = true;
}

juce::var LocalService::control (const juce::String& path, const juce::var& body) const
{
    // A void body means a GET with parameters in the address; any other body goes as a JSON POST.
    const auto post = ! body.isVoid();
    auto url = juce::URL (getWebsiteUrl() + "/_control" + path);

    if (post)
        url = url.withPOSTData (juce::JSON::toString (body, true));

    auto options = juce::URL::InputStreamOptions (post ? juce::URL::ParameterHandling::inPostData
                                                       : juce::URL::ParameterHandling::inAddress)
                       .withConnectionTimeoutMs (controlTimeoutMs)
                       .withExtraHeaders (post ? "Content-Type: application/json" : "");

    // Without a stream, for example when the connection times out, the result is a void var.
    if (auto stream = url.createInputStream (options))
        return juce::JSON::parse (stream->readEntireStreamAsString());

    return {};
}

juce::var LocalService::addFault (const juce::var& match, const juce::var& action, int times) const
{
    return control ("/fault", object ({ { "match", match }, { "action", action }, { "times", times } }));
}

void LocalService::reset() const
{
    control ("/reset", object ({}));
}

juce::Array<juce::var> LocalService::requestLog (int since) const
{
    const auto reply = control ("/log?since=" + juce::String (since));

    // A reply with no entries array, including no reply at all, gives an empty list.
    if (auto* entries = reply.getProperty ("entries", {}).getArray())
        return *entries;

    return {};
}

int LocalService::countRequests (const juce::String& method, const juce::String& path, int since) const
{
    int count = 0;

    // Filters the fetched log on the client side by exact method and path.
    for (const auto& entry : requestLog (since))
        if (entry["method"].toString() == method && entry["path"].toString() == path)
            ++count;

    return count;
}

juce::String LocalService::headerOf (const juce::var& logEntry, const juce::String& name)
{
    // Each header is a [name, value] pair; the first name that matches, ignoring case, wins.
    if (auto* headers = logEntry["headers"].getArray())
        for (const auto& header : *headers)
            if (header[0].toString().equalsIgnoreCase (name))
                return header[1].toString();

    return {};
}

juce::String LocalService::createUser (const juce::String& username, const juce::String& email,
                                       const juce::String& password, int credits) const
{
    // Gives an empty string when there was no reply or the reply had no token.
    return control ("/users", object ({ { "username", username }, { "email", email },
                                        { "password", password }, { "credits", credits } }))
        .getProperty ("token", {}).toString();
}

int LocalService::findClosedPort()
{
    juce::StreamingSocket socket;

    // Binding port 0 lets the system pick a free port. Returns 0 if no listener could be made.
    if (! socket.createListener (0, "127.0.0.1"))
        return 0;

    const auto freePort = socket.getBoundPort();
    socket.close();
    return freePort;
}

juce::var LocalService::object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    juce::DynamicObject::Ptr result (new juce::DynamicObject());

    for (const auto& [name, value] : members)
        result->setProperty (name, value);

    // The var holds its own reference to the DynamicObject, so the object outlives result.
    return juce::var (result.get());
}

} // namespace yelt::test
