#pragma once

// The local service as a child process for the benchmarks that talk to it.

#include <juce_core/juce_core.h>

class BenchService
{
public:
    explicit BenchService (const juce::StringArray& extraArguments = {})
    {
        auto script = juce::SystemStats::getEnvironmentVariable ("YELT_LOCAL_SERVICE", {});

        if (script.isEmpty())
            script = YELT_LOCAL_SERVICE_SCRIPT;

        // Port 0 leaves the choice of port to the system, which is why the address must be read
        // back from the output.
        juce::StringArray command { "python3", script, "--host", "127.0.0.1", "--port", "0", "--quiet" };
        command.addArray (extraArguments);

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return;

        juce::MemoryOutputStream line;
        char c = 0;

        // Reads one byte at a time, up to the first newline or the end of the output.
        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line.writeByte (c);

        const juce::String prefix ("YELT-SERVICE LISTENING ");

        // Without the prefix, website stays empty and isRunning reports false.
        if (line.toString().startsWith (prefix))
            website = line.toString().fromFirstOccurrenceOf (prefix, false, false).trim();
    }

    // Waits up to two seconds for the killed child to exit.
    ~BenchService() { process.kill(); process.waitForProcessToFinish (2000); }

    bool isRunning() const { return website.isNotEmpty(); }
    juce::String getApiUrl() const { return website + "/api"; }

    /** A control request (the service must run with --enable-control); the parsed reply. */
    juce::var control (const juce::String& path, const juce::var& body) const
    {
        const auto url = juce::URL (website + "/_control" + path).withPOSTData (juce::JSON::toString (body, true));

        if (auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                                     .withConnectionTimeoutMs (10000)
                                                     .withExtraHeaders ("Content-Type: application/json")))
            return juce::JSON::parse (stream->readEntireStreamAsString());

        // A failed connection gives back a void var.
        return {};
    }

    juce::String website;
    juce::ChildProcess process;
};
