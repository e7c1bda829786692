// The upload against the local service: what goes on the wire, what every kind of reply ends in,
// the converted take coming back, and the lifetimes of processor, editor and upload.

#include "UploadFixture.h"

#include "common/OneShotResampler.h"
#include "processor/Parameters.h"
#include "support/QuietEditorHooks.h"

using namespace yelt::test;
using Call = RecordingEditorHooks::Call;

namespace
{
    // Reads the whole body at the given path below the service's website URL into a block, so a
    // test can compare the bytes the service kept with those the upload sent or received; a failed
    // read leaves the block empty.
    juce::MemoryBlock fetch (const LocalService& service, const juce::String& path)
    {
        juce::MemoryBlock bytes;
        juce::URL (service.getWebsiteUrl() + path).readEntireBinaryStream (bytes);
        return bytes;
    }

    // Decodes a WAV image held in memory and returns only its first channel as floats; an image
    // the WAV reader cannot open yields an empty vector instead of an error.
    std::vector<float> decodeChannelZero (const juce::MemoryBlock& image)
    {
        // The memory stream does not copy the image, so the reader reads straight from the
        // caller's block, which outlives it inside this function; the reader owns the stream and
        // deletes it even when opening fails.
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (image, false), true));

        if (reader == nullptr)
            return {};

        // The frame count is narrowed to int, which is enough for the few seconds of audio these
        // tests decode.
        juce::AudioBuffer<float> samples (1, (int) reader->lengthInSamples);
        // Only the left channel is read, so a stereo reply still fills exactly one channel of the
        // buffer.
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, false);
        return { samples.getReadPointer (0), samples.getReadPointer (0) + samples.getNumSamples() };
    }

    // Checks that every wanted call appears in the recorded calls in the same order, with any
    // other calls allowed between them. For calls {A, X, B, A}, both {A, B} and {B, A} pass, but
    // {B, B} fails because each match must come after the one before it.
    bool isSubsequence (const std::vector<Call>& calls, std::initializer_list<Call> wanted)
    {
        auto it = calls.begin();

        for (auto w : wanted)
        {
            it = std::find (it, calls.end(), w);

            if (it == calls.end())
                return false;

            // Stepping past the match keeps a repeated wanted call from matching the same recorded
            // entry twice.
            ++it;
        }

        return true;
    }

    // Root mean square of n samples, summed in double; for a sine of amplitude 0.3 it comes to
    // about 0.212.
    double rms (const float* samples, int n)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) samples[i] * samples[i];
        // Zero samples give an RMS of zero rather than a division by zero.
        return n > 0 ? std::sqrt (sum / n) : 0.0;
    }

    // The status text every transport-level failure must end in: a closed or cut connection, an
    // over-large reply, or a timeout.
    const juce::String statusZeroText = "Connection timeout or network error. Please try again.";
    const juce::String unknownErrorText = "An unknown error occurred.";
}

// Each test gets the fixture's local service, account, processor, pool and recording editor hooks.
class UploadTest : public UploadFixture {};

//==============================================================================
TEST_F (UploadTest, SendsTheTakeAndItsSettingsByteForByte)
{
    // Each row gives a take length and whether curl must send an Expect header for that body size.
    struct Case { const char* name; double seconds; bool expectContinue; };

    // Curl asks the service for leave to send a body above 1 MiB.
    for (const auto& c : { Case { "small take", 1.0, false }, Case { "take above 1 MiB", 13.0, true } })
    {
        SCOPED_TRACE (c.name);
        // A fresh account per row keeps credits and the request log from one row out of the next.
        freshAccount();
        setTake (*processor, sine (220.0, c.seconds, 48000.0), 48000.0);

        const auto metadata = metadataFor (*processor);
        auto* upload = startUpload (*processor, metadata);
        ASSERT_TRUE (finish (upload));
        EXPECT_EQ (processor->statusMessage, "");

        const auto log = service->requestLog();
        // Exactly one request is expected: the submit itself, with no probe before it and no
        // connectivity check after a success.
        ASSERT_EQ (log.size(), 1) << "the upload sends no probe, and a success starts no check";
        const auto& entry = log.getReference (0);
        EXPECT_EQ (entry["method"].toString(), "POST");
        EXPECT_EQ (entry["path"].toString(), "/api/submit");
        EXPECT_EQ ((int) entry["reply_status"], 200);
        EXPECT_EQ (LocalService::headerOf (entry, "Expect") == "100-continue", c.expectContinue);

        // A fresh random 64-bit boundary in lower-case hex without leading zeros.
        const auto contentType = LocalService::headerOf (entry, "Content-Type");
        const juce::String prefix ("multipart/form-data; boundary=");
        ASSERT_TRUE (contentType.startsWith (prefix)) << contentType;
        const auto boundary = contentType.substring (prefix.length());
        // A 64-bit value takes at most 16 hex digits, and without leading zeros the first digit is
        // never '0'; an uppercase or padded boundary fails here.
        EXPECT_TRUE (boundary.containsOnly ("0123456789abcdef") && boundary.length() <= 16 && ! boundary.startsWith ("0")) << boundary;

        // The service checked the framing strictly; the parts are exactly ours, so the whole body
        // has the layout's length.
        const auto& parts = *entry["summary"]["parts"].getArray();
        // The service's copy of the uploaded WAV must equal the fixture's record of what was
        // uploaded, byte for byte.
        EXPECT_EQ (fetch (*service, "/_control/last-upload.wav"), lastUploadedWav);
        // The second multipart part carries the metadata text unchanged.
        EXPECT_EQ (parts[1]["text"].toString(), metadata);

        // Builds the headers of one part as they follow its boundary line, ending in the blank
        // line before the part's data.
        const auto partHead = [&] (const char* name, const char* type)
        {
            return juce::String ("\r\nContent-Disposition: form-data; name=\"") + name + "\"; filename=\"\"\r\nContent-Type: "
                   + type + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
        };

        // The body length is rebuilt from the layout: two dashes and the boundary open the body,
        // each part adds its head and data then four bytes plus the boundary to reach the next
        // boundary, and four more bytes close the body. The metadata counts in UTF-8 bytes, not
        // characters.
        const auto expectedSize = (2 + boundary.length())
                                  + partHead ("toprocess", "application/x-octet-stream").length() + (int) lastUploadedWav.getSize() + 4 + boundary.length()
                                  + partHead ("metadata", "text/plain").length() + (int) metadata.getNumBytesAsUTF8() + 4 + boundary.length()
                                  + 4;
        EXPECT_EQ ((int) entry["body_size"], expectedSize);
        // The declared Content-Length must agree with the size the service measured, so the
        // framing leaves no stray byte.
        EXPECT_EQ (LocalService::headerOf (entry, "Content-Length"), juce::String (expectedSize));
    }
}

TEST_F (UploadTest, MetadataKeepsItsTypesOrderAndRawUtf8)
{
    // A user name with multi-byte UTF-8 characters, to prove the JSON carries raw UTF-8 rather
    // than escapes.
    const auto nonAscii = juce::String (juce::CharPointer_UTF8 ("Zo\xc3\xab \xe5\xa3\xb0"));
    // The token paired with that name in the account created below.
    const auto nonAsciiToken = juce::String::repeatedString ("z", 43);

    // A state restored by the host leaves the timing's attribute text in the parameter tree.
    AudioPluginAudioProcessor restored;
    {
        // A scoped processor sets timing to 12.5 through its normalized range, then hands its
        // saved state to restored and goes away.
        AudioPluginAudioProcessor saved;
        saved.parameterState.getParameter (yelt::parameters::timingId)->setValueNotifyingHost (
            saved.parameterState.getParameterRange (yelt::parameters::timingId).convertTo0to1 (12.5f));
        juce::MemoryBlock state;
        saved.getStateInformation (state);
        restored.setStateInformation (state.getData(), (int) state.getSize());
    }

    struct Case
    {
        const char* name;
        AudioPluginAudioProcessor* source;
        double slider;
        juce::String voice, user;
        juce::String key;
        bool timingIsText;
    };

    // Each row names the processor to read, the key slider value, the voice and user, the key text
    // the JSON must carry, and whether timing arrives as a string.
    const Case cases[] = {
        { "key -3", processor.get(), -3.0, "Neutral", username, "-3", false },
        { "key 0", processor.get(), 0.0, "Neutral", username, "0", false },
        { "key 12", processor.get(), 12.0, "My Voice", username, "12", false },
        { "half rounds away from zero", processor.get(), -2.5, "Neutral", username, "-3", false },
        { "non-ASCII user", processor.get(), 0.0, "Neutral", nonAscii, "0", false },
        { "restored timing", &restored, 0.0, "Neutral", username, "0", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        freshAccount();
        // The account keyed by the non-ASCII name is added in every row, so the non-ASCII row can
        // log in with its own token.
        service->control ("/users", LocalService::object ({ { "username", nonAscii }, { "email", "zoe@example.test" },
                                                            { "password", "secret-pass" }, { "credits", 100 }, { "token", nonAsciiToken } }));
        c.source->setVoiceChoice (c.voice, 0);
        setTake (*c.source, sine (220.0, 0.5, 44100.0), 44100.0);

        // Rows for the regular user send the fixture's token; the non-ASCII row sends the token
        // created with its account.
        const auto json = metadataOf (*c.source, c.slider, c.user, c.user == username ? token : nonAsciiToken).toJson();

        // Raw UTF-8, no escapes; the members in order, with their types.
        EXPECT_TRUE (json.contains (c.user));
        // Any backslash-u escape in the text would mean some character was escaped instead of
        // written as UTF-8.
        EXPECT_FALSE (json.contains ("\\u"));
        const auto parsed = juce::JSON::parse (json);
        const auto& members = parsed.getDynamicObject()->getProperties();
        const char* order[] = { "key", "voice", "db", "username", "access_token", "plugin_version", "os", "daw", "timing" };
        // Exactly nine members, checked by position next, so both a missing or extra member and a
        // reordering fail.
        ASSERT_EQ (members.size(), 9);

        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (members.getName (i).toString(), order[i]);

        // key and db travel as strings, never as JSON numbers.
        EXPECT_TRUE (parsed["key"].isString());
        EXPECT_EQ (parsed["key"].toString(), c.key);
        EXPECT_TRUE (parsed["db"].isString());
        EXPECT_EQ (parsed["db"].toString(), "-50");
        EXPECT_EQ (parsed["plugin_version"].toString(), "1.2.8");
        EXPECT_EQ (parsed["daw"].toString(), AudioPluginAudioProcessor::getHostAndWrapperString());
        // Timing is a string only when it came from the restored tree, holding "12.5"; otherwise
        // it is the number 0.
        EXPECT_EQ (parsed["timing"].isString(), c.timingIsText);
        if (c.timingIsText)
            EXPECT_EQ (parsed["timing"].toString(), "12.5");
        else
            EXPECT_EQ ((double) parsed["timing"], 0.0);

        // The strict validator accepts it and reads what was meant.
        ASSERT_TRUE (finish (startUpload (*c.source, json)));
        const auto entry = submitLogEntry();
        EXPECT_EQ ((int) entry["reply_status"], 200) << entry["summary"].toString();
        EXPECT_EQ (entry["summary"]["json"]["username"].toString(), c.user);
        EXPECT_EQ (entry["summary"]["json"]["voice"].toString(), c.voice);
        EXPECT_EQ (entry["summary"]["timing_kind"].toString(), c.timingIsText ? "string" : "number");
    }

    // Once the parameter moves, the tree holds a number again.
    restored.parameterState.getParameter (yelt::parameters::timingId)->setValueNotifyingHost (0.1f);
    EXPECT_FALSE (juce::JSON::parse (metadataOf (restored, 0.0, username, token).toJson())["timing"].isString());
}

//==============================================================================
TEST_F (UploadTest, TheUploadReachesItsInstanceOnlyThroughItsTarget)
{
    // A plug-in instance of a few lines: what an upload asks of it, in order, on the message thread.
    struct FakeTarget final : yelt::UploadTarget
    {
        // Each override records its call through heard, which also notes whether it ran on the
        // message thread.
        void uploadStarted() override { heard ("started"); }
        void uploadReplyArriving() override { heard ("reply arriving"); }
        float getUploadProgress() const override { return progress; }
        void uploadProgressed (float p) override { progress = p; }
        // Reporting 48000 Hz here makes the upload convert the returned take to that rate before
        // installing it.
        double uploadAccepted() override { heard ("accepted"); return 48000.0; }

        // Records the rate and capture number it was given and returns a job naming resultFile and
        // take 7, which the saved call echoes back.
        ResultFileJob installUploadedTake (juce::AudioBuffer<float> converted, double rate, juce::uint64 capture) override
        {
            heard ("installed " + juce::String (rate) + " Hz, capture " + juce::String (capture));
            installedSamples = converted.getNumSamples();
            return { resultFile, 7, true };
        }

        void uploadResultSaved (const ResultFileJob& job, const juce::String& path, double rate) override
        {
            heard ("saved take " + juce::String (job.take) + (path == resultFile.getFullPathName() ? " at its file, " : " elsewhere, ")
                   + juce::String (rate) + " Hz");
        }

        void uploadFailed (const juce::String& text) override { heard ("failed: " + text); }
        void processingEndedWithoutUpload() override { heard ("ended without upload"); }

        // Records a call and clears onMessageThread for good once any call arrives on another
        // thread, because the flag is ANDed.
        void heard (const juce::String& call)
        {
            calls.add (call);
            // After one call off the message thread, later calls cannot set the flag back to true.
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        }

        juce::File resultFile;
        juce::StringArray calls;
        bool onMessageThread = true;
        float progress = 0.0f;
        int installedSamples = 0;
    };

    struct Case
    {
        const char* name;
        // A void fault leaves the service to convert the take normally.
        juce::var fault; // void: the service converts the take
        juce::StringArray calls;
    };

    const Case cases[] = {
        { "accepted", {}, { "started", "reply arriving", "accepted", "installed 48000 Hz, capture 5", "saved take 7 at its file, 48000 Hz" } },
        { "refused", fault ("reply", { { "status", 500 }, { "content_type", "application/json" }, { "body", R"({"message":"Overloaded."})" } }),
          { "started", "reply arriving", "failed: Overloaded." } },
    };

    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    juce::MemoryBlock wav;
    AudioPluginAudioProcessor::UploadSource source;
    // Renders the current take into the WAV image and its source once; both rows upload the same
    // bytes.
    ASSERT_TRUE (processor->renderUploadTake (wav, source));
    // A distinctive capture number, so the installed call shows it was passed through untouched.
    source.capture = 5;

    // The rows share the account; the refused row's fault answers its one request.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (! c.fault.isVoid())
            addSubmitFault (c.fault);

        FakeTarget target;
        target.resultFile = home.getDocuments().getChildFile ("fake-result.wav");
        // The upload talks to the fake target instead of a processor, so every call it makes is
        // visible in the target's list.
        auto upload = std::make_unique<UploadThread> (target, "", wav, metadataFor (*processor), source);
        // The pool takes ownership, so a raw pointer is kept to wait on the upload.
        auto* raw = upload.get();
        ASSERT_TRUE (pool.start (std::move (upload)));
        ASSERT_TRUE (finish (raw));

        EXPECT_EQ (target.calls, c.calls);
        EXPECT_TRUE (target.onMessageThread);
        // Only the accepted row writes a file, at exactly the path the target supplied.
        EXPECT_EQ (target.resultFile.existsAsFile(), c.fault.isVoid()) << "the upload writes the file its target names";

        if (c.fault.isVoid())
            EXPECT_EQ (target.installedSamples, 24000) << "half a second at the rate the target runs at";

        // Finished uploads leave the pool before this row's target goes out of scope and the next
        // row builds a new one.
        pool.reapFinished();
        target.resultFile.deleteFile();
    }
}

//==============================================================================
TEST_F (UploadTest, EveryOtherReplyEndsInOneTextWithTheControlsBack)
{
    const auto html = juce::String ("<html><body>Gone fishing</body></html>");

    struct Case
    {
        const char* name;
        juce::var fault;              // void: the service answers as it is
        // An optional hook to tighten the upload's limits for one row before it starts.
        std::function<void (UploadThread&)> configure;
        juce::String text;
        juce::String userToken = {};  // empty: the account's own
    };

    // Builds a fault that makes the service answer the submit with the given status, content type
    // and body.
    const auto reply = [] (int status, const char* type, const juce::String& body)
    {
        return fault ("reply", { { "status", status }, { "content_type", type }, { "body", body } });
    };

    // Builds a fault that replaces the reply's WAV with a malformed variant; channels sets the
    // channel count where the variant uses it.
    const auto wavFault = [] (const char* variant, int channels = 0)
    {
        return fault ("wav", { { "variant", variant }, { "channels", channels } });
    };

    const Case cases[] = {
        { "404 HTML", reply (404, "text/html", html), {}, "Error: 404. Please try again. " + html },
        { "500 JSON message", reply (500, "application/json", R"({"status":"error","message":"Overloaded."})"), {}, "Overloaded." },
        { "500 JSON array", reply (500, "application/json", "[1]"), {}, "Server returned an unexpected response. (Status: 500) Raw: [1]" },
        { "200 text", reply (200, "text/plain", "hi"), {}, "Error: 200. Please try again. hi" },
        { "200 octet-stream, empty", reply (200, "application/octet-stream", ""), {}, "Server returned an error (Status: 200)." },
        { "200 octet-stream, service error", reply (200, "Application/Octet-Stream", R"({"status":"error","message":"No voice."})"), {}, "No voice." },
        { "200 octet-stream, other status", reply (200, "application/octet-stream", R"({"status":"Error","message":"No voice."})"), {}, unknownErrorText },
        { "invalid session", {}, {}, "Invalid session. Please log in again.", "not-a-token" },
        { "closed without reply", fault ("close"), {}, statusZeroText },
        { "cut short", fault ("truncate", { { "fraction", 0.5 } }), {}, statusZeroText },
        { "too large", fault ("huge", { { "bytes", 3 << 20 } }), [] (UploadThread& u) { u.maxReplyBytes = 1 << 20; }, statusZeroText },
        { "too large, no length", fault ("huge", { { "bytes", 3 << 20 }, { "chunked", true } }), [] (UploadThread& u) { u.maxReplyBytes = 1 << 20; }, statusZeroText },
        { "late", fault ("slow", { { "bytes_per_second", 2000 } }), [] (UploadThread& u) { u.overallTimeoutMs = 1500; }, statusZeroText },
        { "silent", fault ("hang", { { "max_seconds", 60 } }), [] (UploadThread& u) { u.overallTimeoutMs = 1500; }, statusZeroText },
        { "data past the end", wavFault ("truncated_data"), {}, unknownErrorText },
        { "2^31-1 frames", wavFault ("huge_header"), {}, unknownErrorText },
        { "65535 channels", wavFault ("huge_header", 65535), {}, unknownErrorText },
        { "no samples", wavFault ("zero_samples"), {}, unknownErrorText },
        { "garbage", wavFault ("garbage"), {}, unknownErrorText },
        { "bext of 4 GB", wavFault ("bext_4gb"), {}, unknownErrorText },
        { "adtl list past the end", wavFault ("list_adtl_past_end"), {}, unknownErrorText },
        { "NaN", wavFault ("nan_float"), {}, unknownErrorText },
    };

    setTake (*processor, sine (220.0, 1.0, 48000.0), 48000.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        freshAccount();

        if (! c.fault.isVoid())
            addSubmitFault (c.fault);

        hooks.calls.clear();
        // A stale text set first, so every row shows its own text overwrote it.
        processor->statusMessage = "old text";
        // An empty userToken means the account's own token.
        auto metadata = metadataOf (*processor, 0.0, username, c.userToken.isNotEmpty() ? c.userToken : token);
        auto* upload = startUpload (*processor, metadata.toJson(), c.configure);
        ASSERT_TRUE (finish (upload));

        // After any failure the processor is back to idle, with no installed take, no result path
        // and no progress or caption left over.
        EXPECT_EQ (processor->statusMessage, c.text);
        EXPECT_EQ (processor->uploadState.load(), UploadState::idle);
        EXPECT_FALSE (processor->isProcessing.load());
        EXPECT_EQ (processor->uploadProgress.load(), 0.0f);
        EXPECT_EQ (processor->uploadMessage, "");
        EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);
        EXPECT_FALSE (processor->prevProc.load());
        EXPECT_EQ (processor->processedRecordingFilePath, "");
        // The controls are locked and restored, and only after that does the follow-up
        // connectivity check start.
        EXPECT_TRUE (isSubsequence (hooks.calls, { Call::lockControlsForUpload, Call::restoreControlsAfterUpload, Call::connectivityCheckStarted }));
        // The mute button appears only when a take is installed, which no row here does.
        EXPECT_EQ (hooks.count (Call::showMuteButton), 0);

        // The follow-up check keeps the text readable and offers the library again.
        ASSERT_TRUE (runMessagesUntil ([this] { return hooks.count (Call::voiceLibraryButtonReadyEnabled) == 1; }, 30000));
        // The check must not replace the failure text with its own, because the service is
        // reachable.
        EXPECT_EQ (processor->statusMessage, c.text);
        EXPECT_TRUE (processor->internetConnected.load());
    }

    // No row may leave a result or recovery file behind.
    EXPECT_TRUE (resultFolder().findChildFiles (juce::File::findFiles, false).isEmpty()) << "nothing saved or recovered";
}

TEST_F (UploadTest, NoServiceAtAllEndsInTheOfflineTextOfTheFollowUpCheck)
{
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    // Both service base URLs point at a local port with nothing listening, so every request fails
    // to connect.
    const auto closed = "http://127.0.0.1:" + juce::String (LocalService::findClosedPort());
    yelt::overrideServiceBaseUrlsForTesting (closed + "/api", closed);

    ASSERT_TRUE (finish (startUpload (*processor, metadataFor (*processor))));
    EXPECT_FALSE (processor->isProcessing.load());

    // Here the follow-up check also fails, and its offline text replaces the upload's failure
    // text.
    ASSERT_TRUE (runMessagesUntil ([this] { return hooks.count (Call::connectivityCheckFailed) == 1; }, 30000));
    EXPECT_TRUE (isSubsequence (hooks.calls, { Call::restoreControlsAfterUpload, Call::connectivityCheckStarted, Call::connectivityCheckFailed }));
    EXPECT_EQ (processor->statusMessage, AudioPluginAudioProcessor::offlineText);
    EXPECT_FALSE (processor->internetConnected.load());
    // Points the base URLs back at the local service for the tests that follow.
    service->useAsServiceBaseUrls();
}

//==============================================================================
TEST_F (UploadTest, ConvertedTakeComesBackAtTheSessionRateAndLevel)
{
    constexpr double rate = 48000.0;
    constexpr double seconds = 2.0;

    struct Case { const char* name; double key; juce::var fault; };

    // Two real conversions, then three replies whose format differs from the upload: stereo, a
    // 48000 Hz header and float samples. All must come back as one channel at the session rate.
    for (const auto& c : { Case { "key +7", 7.0, {} },
                           Case { "key 0", 0.0, {} },
                           Case { "stereo reply", 0.0, fault ("wav", { { "variant", "stereo" } }) },
                           Case { "reply says 48000 Hz", 0.0, fault ("wav", { { "variant", "rate_48000" } }) },
                           Case { "float reply", 0.0, fault ("wav", { { "variant", "float32" } }) } })
    {
        SCOPED_TRACE (c.name);
        freshAccount();
        hooks.calls.clear();

        if (! c.fault.isVoid())
            addSubmitFault (c.fault);

        // The take is a 220 Hz sine at amplitude 0.3 and 48000 Hz, so its level and pitch can be
        // checked after the round trip.
        setTake (*processor, sine (220.0, seconds, rate, 0.3f), rate);
        ASSERT_TRUE (finish (startUpload (*processor, metadataFor (*processor, c.key))));
        ASSERT_EQ (processor->statusMessage, "");

        const auto& installed = processor->postCloudInputBuffer;
        // The upload goes out at 44100 Hz: two seconds of 48000 Hz frames resampled to that rate
        // give the uploaded length, and the installed take is that length resampled back to 48000
        // Hz.
        const auto uploadedFrames = yelt::OneShotResampler::getOutputLength ((juce::int64) (seconds * rate), rate, 44100.0);
        ASSERT_EQ (installed.getNumChannels(), 1);
        EXPECT_EQ (installed.getNumSamples(), yelt::OneShotResampler::getOutputLength (uploadedFrames, 44100.0, rate));
        EXPECT_TRUE (processor->prevProc.load());
        EXPECT_TRUE (processor->muteProcessed.load());
        EXPECT_FALSE (processor->isProcessing.load());
        EXPECT_EQ (processor->uploadState.load(), UploadState::idle);
        EXPECT_TRUE (isSubsequence (hooks.calls, { Call::lockControlsForUpload, Call::restoreControlsAfterUpload,
                                                   Call::showMuteButton, Call::doUpdateAccountInfoKeepingStatus }));
        // The account is charged for the take's length in the chosen voice.
        EXPECT_EQ (credits(), startCredits - 2) << "two seconds of Neutral";

        const auto* converted = installed.getReadPointer (0);
        const auto n = installed.getNumSamples();

        if (c.key > 0.0)
        {
            // A fifth up: 329.6 Hz well above the input's 220 Hz, and not shifted further, as it
            // would be if the result were taken at the session rate instead of 44100 Hz (or the
            // other way round).
            const auto at = [&] (double f) { return energyAt (converted + 4096, n - 8192, f, rate); };
            // The energy at the fifth must exceed that at 220 Hz by over 20 dB, a ratio above 100.
            EXPECT_GT (10.0 * std::log10 (at (329.63) / at (220.0)), 20.0);

            // Starting at 0 Hz, the scan keeps whichever frequency from 150 to 500 Hz in 1 Hz
            // steps has the most energy.
            double strongest = 0.0;
            for (double f = 150.0; f <= 500.0; f += 1.0)
                strongest = at (f) > at (strongest) ? f : strongest;

            // The shifter's cross-fades spread the tone by a few hertz; a rate mix-up would move it
            // by 29 Hz, a semitone by 19 Hz.
            EXPECT_NEAR (strongest, 329.63, 5.0);
        }
        else
        {
            // The service sends the upload back untouched: the take is that WAV resampled, times the
            // level-matching gain.
            const auto uploaded = decodeChannelZero (fetch (*service, "/_control/last-upload.wav"));
            juce::AudioBuffer<float> expected (1, n);
            // Resamples it from 44100 Hz to exactly n samples at the session rate, as the
            // processor must have done.
            ASSERT_TRUE (yelt::OneShotResampler::process (uploaded.data(), uploaded.size(), 44100.0, expected.getWritePointer (0), (size_t) n, rate));

            const auto inputRms = rms (processor->recordBuffer.getReadPointer (0), (int) processor->recordBufferLen.load());
            const auto resultRms = rms (expected.getReadPointer (0), n);
            // Level matching: the gain brings the result's RMS to the take's. A gain above 1 gets
            // a further 10 %, but if the boosted peak would pass 0.95 no gain is applied at all.
            // For example, a take RMS of 0.212 against a result RMS of 0.1 gives 2.12, boosted to
            // about 2.33.
            auto gain = inputRms / resultRms;
            gain = gain > 1.0 ? gain * 1.1 : gain;
            if (expected.getMagnitude (0, n) * gain > 0.95)
                gain = 1.0;

            expected.applyGain ((float) gain);

            // Every 97th sample must match within 1e-5.
            for (int i = 0; i < n; i += 97)
                ASSERT_NEAR (converted[i], expected.getSample (0, i), 1.0e-5f) << i;
        }

        // The result file holds the installed take, and its path is offered.
        const juce::File file (processor->processedRecordingFilePath);
        ASSERT_TRUE (file.existsAsFile());
        // The result file lies in the result folder and its path is the one the processor now
        // offers.
        EXPECT_EQ (file.getParentDirectory(), resultFolder());
        const auto saved = decodeChannelZero ([&] { juce::MemoryBlock b; file.loadFileAsData (b); return b; }());
        ASSERT_EQ ((int) saved.size(), n);

        for (int i = 0; i < n; i += 101)
            ASSERT_NEAR (saved[(size_t) i], converted[i], 1.0f / 32768.0f) << i;

        // Removed so the next row finds exactly its own file.
        file.deleteFile();
    }
}

TEST_F (UploadTest, ProgressClimbsWhileTheServiceWorksAndFillsOnlyOnAcceptance)
{
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    // An 800 ms delay on the reply leaves time to watch progress while the service works.
    addSubmitFault (fault ("delay", { { "ms", 800 } }));

    auto* upload = startUpload (*processor, metadataFor (*processor));
    float seenWhileWaiting = 0.0f;
    juce::String captionWhileWaiting;

    // Each pump notes the progress and caption seen while the state is still uploading, so the
    // last values before acceptance are kept.
    ASSERT_TRUE (runMessagesUntil ([&]
    {
        if (processor->uploadState.load() == UploadState::uploading)
        {
            seenWhileWaiting = processor->uploadProgress.load();
            captionWhileWaiting = processor->uploadMessage;
        }
        return upload->hasFinished();
    }, 30000));
    // Runs any messages the finished upload posted, so the final state is settled before it is
    // checked.
    drainMessages();

    EXPECT_EQ (captionWhileWaiting, "Processing...");
    // While waiting, progress is strictly between 0 and 1; only acceptance fills it.
    EXPECT_GT (seenWhileWaiting, 0.0f);
    EXPECT_LT (seenWhileWaiting, 1.0f);
    EXPECT_EQ (processor->uploadState.load(), UploadState::idle);
    EXPECT_TRUE (processor->prevProc.load());
}

//==============================================================================
TEST_F (UploadTest, ProcessorGoneBeforeTheRequestSendsNothing)
{
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    auto* upload = startUpload (*processor, metadataFor (*processor));

    // The upload asks the message thread first; the processor goes before that message runs.
    processor.reset();
    ASSERT_TRUE (finish (upload));

    // No submit reached the service and nothing was saved for recovery.
    EXPECT_TRUE (submitLogEntry().isVoid());
    EXPECT_TRUE (recoveryFiles().isEmpty());
}

TEST_F (UploadTest, ProcessorGoneDuringTheReplyLeavesTheRawBytesOnlyForAGoodReply)
{
    struct Case { const char* name; bool goodReply; };

    for (const auto& c : { Case { "good reply", true }, Case { "refusal", false } })
    {
        SCOPED_TRACE (c.name);
        freshAccountAndTake();

        addSubmitFault (fault ("delay", { { "ms", 1000 } }));
        // The good row uses the account's token, the refusal row an unknown one, so the service
        // accepts or refuses.
        auto metadata = metadataOf (*processor, 0.0, username, c.goodReply ? token : "wrong");
        auto* upload = startUpload (*processor, metadata.toJson());

        // The processor is destroyed only once the service has logged the request, so the reply
        // arrives with no processor to take it.
        ASSERT_TRUE (runMessagesUntil ([] { return ! submitLogEntry().isVoid(); }, 30000));
        processor.reset();
        ASSERT_TRUE (finish (upload));

        const auto files = recoveryFiles();

        if (c.goodReply)
        {
            ASSERT_EQ (files.size(), 1);
            juce::MemoryBlock kept;
            files[0].loadFileAsData (kept);
            // A recovery file holds the reply's raw bytes exactly as the service sent them.
            EXPECT_EQ (kept, fetch (*service, "/_control/last-reply.wav"));
            // The name follows the recovery pattern with a date and a time.
            EXPECT_TRUE (files[0].getFileName().matchesWildcard ("Yelt_Processed_Recovered_*-*-*_*-*-*.wav", false));
            files[0].deleteFile();
        }
        else
        {
            EXPECT_TRUE (files.isEmpty());
        }

        // A recovery never also writes a normal result file.
        EXPECT_TRUE (resultFiles().isEmpty());
    }
}

TEST_F (UploadTest, TwoRecoveriesInOneSecondAreBothKept)
{
    auto second = std::make_unique<AudioPluginAudioProcessor>();
    second->setVoiceChoice ("Neutral", 0);
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    setTake (*second, sine (330.0, 0.5, 44100.0), 44100.0);

    // Both submits get the one-second delay, so each reply arrives after its processor is gone.
    addSubmitFault (fault ("delay", { { "ms", 1000 } }), 2);
    // Made here, once: building a local time reads the time zone, which glibc guards in a way the
    // thread sanitizer cannot see.
    const auto fixedTime = juce::Time (2024, 3, 1, 12, 0, 0, 0, true);
    // Both uploads name their recovery file from the same instant, forcing a clash of names.
    const auto sameSecond = [fixedTime] { return fixedTime; };
    // Each processor goes as soon as the service holds its request, long before the reply.
    auto* first = startUpload (*processor, metadataFor (*processor), [&] (UploadThread& u) { u.recoveryClock = sameSecond; });
    // Waits for the first request to reach the service before destroying the first processor, and
    // likewise for the second below.
    ASSERT_TRUE (runMessagesUntil ([] { return service->requestLog().size() == 1; }, 30000));
    processor.reset();

    auto* other = startUpload (*second, metadataFor (*second), [&] (UploadThread& u) { u.recoveryClock = sameSecond; });
    ASSERT_TRUE (runMessagesUntil ([] { return service->requestLog().size() == 2; }, 30000));
    second.reset();

    ASSERT_TRUE (finish (first));
    ASSERT_TRUE (finish (other));

    const auto files = recoveryFiles();
    ASSERT_EQ (files.size(), 2);
    // JUCE months count from zero, so month 3 of the fixed time is April in the file name.
    const auto one = resultFolder().getChildFile ("Yelt_Processed_Recovered_2024-04-01_12-00-00.wav");
    // The second file of the same second gets a "(2)" suffix instead of overwriting the first.
    const auto two = resultFolder().getChildFile ("Yelt_Processed_Recovered_2024-04-01_12-00-00(2).wav");
    ASSERT_TRUE (one.existsAsFile());
    ASSERT_TRUE (two.existsAsFile());

    // Each holds a whole reply of its own take.
    const auto lengthOf = [] (const juce::File& f) { juce::MemoryBlock b; f.loadFileAsData (b); return decodeChannelZero (b).size(); };
    // Half a second at 44100 Hz is 22050 samples in each reply.
    EXPECT_EQ (lengthOf (one), 22050u);
    EXPECT_EQ (lengthOf (two), 22050u);
    juce::MemoryBlock bytesOne, bytesTwo;
    one.loadFileAsData (bytesOne);
    two.loadFileAsData (bytesTwo);
    // The takes were 220 and 330 Hz, so the files differ only if each holds its own reply.
    EXPECT_NE (bytesOne, bytesTwo);
}

TEST_F (UploadTest, ProcessorGoneAfterTheInstallStillGetsItsFileWrittenFromTheUploadsOwnImage)
{
    setTake (*processor, sine (220.0, 2.0, 48000.0), 48000.0);
    auto* upload = startUpload (*processor, metadataFor (*processor));

    // Waits until the converted take has been installed, then destroys the processor before the
    // result file is written.
    ASSERT_TRUE (runMessagesUntil ([this] { return processor->prevProc.load(); }, 30000));
    processor.reset();
    ASSERT_TRUE (finish (upload));

    const auto files = resultFiles();
    ASSERT_EQ (files.size(), 1);
    // Two seconds at 48000 Hz are 96000 frames, uploaded at 44100 Hz and returned at 48000 Hz; the
    // file must have the full round-trip length even with the processor gone.
    EXPECT_EQ (decodeChannelZero ([&] { juce::MemoryBlock b; files[0].loadFileAsData (b); return b; }()).size(),
               (size_t) yelt::OneShotResampler::getOutputLength (yelt::OneShotResampler::getOutputLength (96000, 48000.0, 44100.0), 44100.0, 48000.0));
    EXPECT_TRUE (recoveryFiles().isEmpty());
}

//==============================================================================
namespace
{
    /** An editor fake that starts a new take the moment the converted one is installed, while the
        upload is about to write its result file.
    */
    class NewTakeOnInstall final : public QuietEditorHooks
    {
    public:
        explicit NewTakeOnInstall (AudioPluginAudioProcessor& p) : processor (p) {}

        // The mute button is shown when the converted take is installed, so the new take begins at
        // that moment.
        void showMuteButton() override
        {
            processor.enableRecording (true);
            processor.clearProcessedBuffer(); // what the recording-start message does
        }

    private:
        AudioPluginAudioProcessor& processor;
    };
}

TEST_F (UploadTest, NewTakeDuringTheResultSaveGetsNoPathOfTheOldResult)
{
    NewTakeOnInstall editor (*processor);
    // Routes the editor calls to the fake for this upload only; the fixture's hooks are put back
    // right after.
    processor->editorRef = &editor;
    // A stale path, so the test shows the upload clears it instead of keeping it.
    processor->processedRecordingFilePath = "/older/result.wav";
    setTake (*processor, sine (220.0, 2.0, 48000.0), 48000.0);

    ASSERT_TRUE (finish (startUpload (*processor, metadataFor (*processor))));
    processor->editorRef = &hooks;

    // The new take cleared the installed result, so neither buffer nor path of the old take
    // remains.
    EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);
    EXPECT_EQ (processor->processedRecordingFilePath, "") << "neither the old file nor the one of a take no longer installed";

    // The file itself is whole: written from the upload's own image.
    const auto files = resultFiles();
    ASSERT_EQ (files.size(), 1);
    // More than 90000 samples: close to the two seconds of 48000 Hz audio the take held.
    EXPECT_GT (decodeChannelZero ([&] { juce::MemoryBlock b; files[0].loadFileAsData (b); return b; }()).size(), 90000u);
}

TEST_F (UploadTest, ATakeBegunDuringTheUploadIsNotReplacedByTheOlderTakesResult)
{
    setTake (*processor, sine (220.0, 2.0, 48000.0), 48000.0);
    addSubmitFault (fault ("delay", { { "ms", 300 } }));
    auto* upload = startUpload (*processor, metadataFor (*processor));
    // Waits until the upload has locked the controls, so the take below begins while it is under
    // way.
    ASSERT_TRUE (runMessagesUntil ([this] { return hooks.count (Call::lockControlsForUpload) == 1; }));

    // A take armed before Process: the host's playing begins it while the service works.
    processor->recordArmed = true;
    FakePlayHead playHead;
    processor->setPlayHead (&playHead);

    // Eight blocks of 512 stereo samples are played with the host playing, each under the callback
    // lock as a host would call it.
    for (juce::int64 position = 0; position < 8 * 512; position += 512)
    {
        playHead.position = playingAt (position);
        auto block = makeRamp (2, 512, 0.25f);
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (processor->getCallbackLock());
        processor->processBlock (block, midi);
    }

    ASSERT_TRUE (finish (upload));

    // The new take keeps recording and plays its own input; the older take's result is a file.
    EXPECT_TRUE (processor->recordData.load());
    // The new take holds seven blocks of the eight played.
    EXPECT_EQ (processor->recordBufferLen.load(), 7 * 512);
    EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);
    EXPECT_FALSE (processor->prevProc.load());
    EXPECT_FALSE (processor->muteProcessed.load());
    EXPECT_EQ (processor->processedRecordingFilePath, "");
    EXPECT_FALSE (processor->isProcessing.load());
    EXPECT_EQ (processor->uploadState.load(), UploadState::idle);
    EXPECT_EQ (hooks.count (Call::restoreControlsAfterUpload), 1);
    EXPECT_EQ (hooks.count (Call::showMuteButton), 0);

    const auto files = resultFiles();
    ASSERT_EQ (files.size(), 1);
    // The older take's result is saved and the status names its file.
    EXPECT_EQ (processor->statusMessage, AudioPluginAudioProcessor::newerTakeResultSavedText + files[0].getFileName());
    EXPECT_EQ (decodeChannelZero ([&] { juce::MemoryBlock b; files[0].loadFileAsData (b); return b; }()).size(),
               (size_t) yelt::OneShotResampler::getOutputLength (yelt::OneShotResampler::getOutputLength (96000, 48000.0, 44100.0), 44100.0, 48000.0));
    EXPECT_TRUE (recoveryFiles().isEmpty());
    processor->setPlayHead (nullptr);
}

TEST_F (UploadTest, ATakeBegunAfterTheRenderGetsNeitherTheOlderTakesResultNorItsUpload)
{
    // The service answers four times quieter than it was sent: only level matching brings the
    // result back to the sung take's level.
    service->control ("/settings", LocalService::object ({ { "output_gain_db", -12.0 } }));
    setTake (*processor, sine (220.0, 2.0, 48000.0, 0.3f), 48000.0);
    // The RMS the saved result must come back to.
    const auto renderedRms = rms (processor->recordBuffer.getReadPointer (0), (int) processor->recordBufferLen.load());

    juce::MemoryBlock wav;
    AudioPluginAudioProcessor::UploadSource source;
    // The render happens before the new take exists; its source is what the upload carries.
    ASSERT_TRUE (processor->renderUploadTake (wav, source));

    // A take armed before Process begins between the render and the upload's start.
    processor->recordArmed = true;
    FakePlayHead playHead;
    processor->setPlayHead (&playHead);

    const auto play = [&] (juce::int64 from, juce::int64 to)
    {
        for (auto position = from; position < to; position += 512)
        {
            playHead.position = playingAt (position);
            auto block = makeRamp (2, 512, 0.25f);
            juce::MidiBuffer midi;
            const juce::ScopedLock lock (processor->getCallbackLock());
            processor->processBlock (block, midi);
        }
    };

    play (0, 8 * 512);
    ASSERT_TRUE (processor->recordData.load());

    {
        // A render now would carry the recording take, which the audio thread is still writing.
        juce::MemoryBlock during;
        AudioPluginAudioProcessor::UploadSource duringSource;
        // The render refuses while the audio thread is still writing the take and leaves the image
        // empty.
        EXPECT_FALSE (processor->renderUploadTake (during, duringSource));
        EXPECT_TRUE (during.isEmpty());
    }

    auto upload = std::make_unique<UploadThread> (*processor, "", wav, metadataFor (*processor), source);
    // A long bound so the slowed conversion is not cut off as a timeout.
    upload->overallTimeoutMs = 60000;
    auto* raw = upload.get();
    ASSERT_TRUE (pool.start (std::move (upload)));
    ASSERT_TRUE (finish (raw));

    EXPECT_TRUE (processor->recordData.load());
    EXPECT_FALSE (processor->prevProc.load()) << "the older take's result is not installed over the recording take";
    EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);

    // Saved instead, at the level of the take it was made from, as an installed result would be.
    const auto files = resultFiles();
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (processor->statusMessage, AudioPluginAudioProcessor::newerTakeResultSavedText + files[0].getFileName());
    const auto saved = decodeChannelZero ([&] { juce::MemoryBlock b; files[0].loadFileAsData (b); return b; }());
    ASSERT_GT (saved.size(), 8192u);
    const auto savedRms = rms (saved.data() + 2048, (int) saved.size() - 4096);
    // Without level matching the saved RMS would be about a quarter of the take's; 0.9 to 1.25
    // leaves room for the 10 % boost a gain above 1 gets.
    EXPECT_GT (savedRms, renderedRms * 0.9);
    EXPECT_LT (savedRms, renderedRms * 1.25);

    // Ended, the new take is the one a render carries.
    processor->setPlayHead (nullptr);
    play (8 * 512, 9 * 512);
    drainMessages();
    ASSERT_FALSE (processor->recordData.load());
    juce::MemoryBlock after;
    AudioPluginAudioProcessor::UploadSource afterSource;
    ASSERT_TRUE (processor->renderUploadTake (after, afterSource));
    // A fresh render carries the newest capture generation, which differs from the one the upload
    // carried.
    EXPECT_EQ (afterSource.capture, processor->captureGeneration.load());
    EXPECT_NE (afterSource.capture, source.capture);
}

TEST_F (UploadTest, FailedResultSaveSaysSoAndOffersNoFile)
{
    // A plain file where the result folder belongs.
    home.getDocuments().getChildFile ("Yelt").createDirectory();
    // Writing text at the result folder's path makes a plain file there, so the result cannot be
    // saved inside it.
    resultFolder().replaceWithText ("not a folder");
    processor->processedRecordingFilePath = "/older/result.wav";
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);

    ASSERT_TRUE (finish (startUpload (*processor, metadataFor (*processor))));

    EXPECT_EQ (processor->statusMessage, AudioPluginAudioProcessor::resultNotSavedText);
    // The stale path is cleared rather than left pointing at a file that is not this result.
    EXPECT_EQ (processor->processedRecordingFilePath, "");
    EXPECT_GT (processor->postCloudInputBuffer.getNumSamples(), 0) << "the take still plays";
    EXPECT_TRUE (processor->prevProc.load());
}

//==============================================================================
TEST_F (UploadTest, EditorClosedOrReopenedDuringTheUpload)
{
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);

    struct Case { const char* name; bool reopen; };

    for (const auto& c : { Case { "closed", false }, Case { "reopened", true } })
    {
        SCOPED_TRACE (c.name);
        freshAccount();
        addSubmitFault (fault ("delay", { { "ms", 500 } }));
        // Each row starts with the recording hooks attached and their record emptied.
        processor->editorRef = &hooks;
        hooks.calls.clear();

        auto* upload = startUpload (*processor, metadataFor (*processor));
        // Waits until the controls are locked, then closes the editor or swaps in a new one while
        // the reply is delayed.
        ASSERT_TRUE (runMessagesUntil ([this] { return hooks.count (Call::lockControlsForUpload) == 1; }));

        RecordingEditorHooks reopened;
        processor->editorRef = c.reopen ? &reopened : nullptr;
        const auto callsBefore = hooks.calls.size();
        ASSERT_TRUE (finish (upload));

        // The detached hooks receive nothing after the swap.
        EXPECT_EQ (hooks.calls.size(), callsBefore) << "nothing reaches a closed editor";
        EXPECT_TRUE (processor->prevProc.load());
        EXPECT_FALSE (processor->isProcessing.load());
        EXPECT_EQ (processor->uploadState.load(), UploadState::idle);
        // A reopened editor gets the controls back and the mute button once each; a closed one
        // gets neither.
        EXPECT_EQ (reopened.count (Call::restoreControlsAfterUpload), c.reopen ? 1 : 0);
        EXPECT_EQ (reopened.count (Call::showMuteButton), c.reopen ? 1 : 0);
        processor->editorRef = &hooks;
    }
}

TEST_F (UploadTest, ProcessingStateEndsWhenNoUploadRuns)
{
    // A Process click whose window closed during its check: nothing else would end it.
    processor->isProcessing = true;
    // With no upload running for this processor, the call ends its processing state.
    pool.endProcessingUnlessUploading (*processor);
    EXPECT_FALSE (processor->isProcessing.load());

    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    addSubmitFault (fault ("delay", { { "ms", 500 } }));
    auto* upload = startUpload (*processor, metadataFor (*processor));
    // Waits until the upload itself has set the processing state.
    ASSERT_TRUE (runMessagesUntil ([this] { return processor->isProcessing.load(); }));

    pool.endProcessingUnlessUploading (*processor);
    EXPECT_TRUE (processor->isProcessing.load()) << "an upload under way keeps it";

    AudioPluginAudioProcessor other;
    other.isProcessing = true;
    pool.endProcessingUnlessUploading (other);
    // The pool tells processors apart: its upload runs for processor, not other.
    EXPECT_FALSE (other.isProcessing.load()) << "another processor's upload does not count";

    ASSERT_TRUE (finish (upload));
    // The upload's end clears the processing state on its own.
    EXPECT_FALSE (processor->isProcessing.load());
}

//==============================================================================
// JUCE's shutdown as hosts run it: the processor is destroyed first, then the upload pool is deleted
// on this thread, which dispatches no message meanwhile (in a host JUCE's message thread has stopped
// by then; in the Standalone its loop has ended).

TEST_F (UploadTest, ShutdownKeepsAReplyArrivingWithinItsBoundAsARecoveryFile)
{
    struct Case { const char* name; bool processorDestroyed; };

    for (const auto& c : { Case { "processor destroyed first", true }, Case { "processor still there", false } })
    {
        SCOPED_TRACE (c.name);
        freshAccountAndTake();

        // Answered 1.5 s after the service has read the request: well into the shutdown.
        addSubmitFault (fault ("delay", { { "ms", 1500 } }));
        // A pool of its own, deleted here the way a host's shutdown deletes it.
        auto hostPool = std::make_unique<UploadPool>();
        ASSERT_NE (startUpload (*hostPool, *processor, metadataFor (*processor)), nullptr);
        ASSERT_TRUE (runMessagesUntil ([] { return ! submitLogEntry().isVoid(); }, 30000));

        // In the second row the processor survives the pool's deletion.
        if (c.processorDestroyed)
            processor.reset();

        // Collects the plug-in's error lines printed while the pool is deleted; a reply within the
        // bound must produce none.
        const auto errors = pluginErrorLinesOf ([&] { hostPool.reset(); });

        EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
        // Deleting the pool leaves no upload thread running.
        EXPECT_EQ (countThreadsNamed ("UploadThread"), 0);
        EXPECT_EQ (credits(), startCredits - 1) << "the reply was paid for";

        const auto files = recoveryFiles();
        ASSERT_EQ (files.size(), 1);
        juce::MemoryBlock kept;
        files[0].loadFileAsData (kept);
        // The recovery file holds the reply the service sent, byte for byte.
        EXPECT_EQ (kept, fetch (*service, "/_control/last-reply.wav"));
        EXPECT_TRUE (resultFiles().isEmpty());
        files[0].deleteFile();

        if (processor != nullptr)
        {
            // Should the queue run again after all, nothing in it installs what became a file.
            drainMessages();
            EXPECT_EQ (processor->postCloudInputBuffer.getNumSamples(), 0);
            EXPECT_FALSE (processor->prevProc.load());
            EXPECT_EQ (processor->processedRecordingFilePath, "");
            EXPECT_EQ (hooks.count (Call::showMuteButton), 0);
            EXPECT_EQ (hooks.count (Call::restoreControlsAfterUpload), 0);
        }
    }
}

TEST_F (UploadTest, ShutdownSendsNothingForAnUploadBeforeItsRequest)
{
    struct Case { const char* name; bool processorDestroyed; };

    for (const auto& c : { Case { "processor destroyed first", true }, Case { "processor still there", false } })
    {
        SCOPED_TRACE (c.name);
        freshAccountAndTake();

        // The upload asks the message thread before its request, and no message runs from here on.
        auto hostPool = std::make_unique<UploadPool>();
        ASSERT_NE (startUpload (*hostPool, *processor, metadataFor (*processor)), nullptr);

        if (c.processorDestroyed)
            processor.reset();

        // Deleting the pool gives up on the waiting upload without any error line.
        const auto errors = pluginErrorLinesOf ([&] { hostPool.reset(); });

        EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
        EXPECT_EQ (countThreadsNamed ("UploadThread"), 0);
        // No submit reached the service and no credit was spent.
        EXPECT_EQ (service->countRequests ("POST", "/api/submit"), 0);
        EXPECT_EQ (credits(), startCredits);
        EXPECT_TRUE (recoveryFiles().isEmpty());

        if (processor != nullptr)
        {
            // The question it gave up on is not answered later either.
            drainMessages();
            EXPECT_FALSE (processor->isProcessing.load());
            EXPECT_EQ (hooks.count (Call::lockControlsForUpload), 0);
        }
    }
}

TEST_F (UploadTest, ShutdownCancelsARunningUploadAndWaitsBriefly)
{
    // A service that never answers: the shutdown gives the reply its bound, then cancels the upload.
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);
    // The service holds the request for up to 120 s without answering.
    addSubmitFault (fault ("hang", { { "max_seconds", 120 } }));

    auto* upload = startUpload (*processor, metadataFor (*processor));
    ASSERT_NE (upload, nullptr);
    ASSERT_TRUE (runMessagesUntil ([] { return ! submitLogEntry().isVoid(); }, 30000));
    // The pool reports an upload running for this processor.
    EXPECT_TRUE (pool.isUploadingFor (*processor));

    processor.reset();

    // What deleting the pool runs, called here so that the pool can be asked afterwards.
    auto kept = true;
    double tookMs = 0.0;
    const auto errors = pluginErrorLinesOf ([&]
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Returns whether every reply was kept; measured here to check how long the shutdown
        // waited.
        kept = pool.shutdown();
        tookMs = juce::Time::getMillisecondCounterHiRes() - start;
    });

    EXPECT_FALSE (kept) << "a reply still awaited at the bound is lost";
    // The shutdown waits at least its bound and returns within half a second after it.
    EXPECT_GE (tookMs, UploadPool::shutdownTimeoutMs);
    EXPECT_LT (tookMs, UploadPool::shutdownTimeoutMs + 500);
    EXPECT_EQ (countThreadsNamed ("UploadThread"), 0);

    // One line, with the time waited.
    ASSERT_EQ (errors.size(), 1) << errors.joinIntoString ("\n");
    EXPECT_TRUE (errors[0].startsWith ("Yelt: shutdown waited ")) << errors[0];
    EXPECT_TRUE (errors[0].contains ("lost, although it may have been charged")) << errors[0];
    // Reads the number that follows "waited " in the line and checks it lies between the bound and
    // the measured time.
    const auto waitedMs = errors[0].fromFirstOccurrenceOf ("waited ", false, false).getIntValue();
    EXPECT_GE (waitedMs, UploadPool::shutdownTimeoutMs);
    EXPECT_LE (waitedMs, tookMs);

    drainMessages();
    // A reply that never came leaves no recovery file, even after pumping messages.
    EXPECT_TRUE (recoveryFiles().isEmpty());

    processor = std::make_unique<AudioPluginAudioProcessor>();
    // After shutdown the pool refuses any new upload.
    EXPECT_FALSE (pool.start (std::make_unique<UploadThread> (*processor, "", lastUploadedWav, "{}", AudioPluginAudioProcessor::UploadSource {}))) << "refused after shutdown";
}

TEST_F (UploadTest, ShutdownWaitsForAnUploadStillWritingItsReplyAtTheBound)
{
    setTake (*processor, sine (220.0, 0.5, 44100.0), 44100.0);

    // The reply comes 3 s into the shutdown, whole; keeping it takes until 3 s past the bound, as on
    // a stalled disk. The cancel at the bound finds the thread busy with a reply it keeps.
    addSubmitFault (fault ("delay", { { "ms", 3000 } }));
    const auto fixedTime = juce::Time (2024, 3, 1, 12, 0, 0, 0, true);
    // Until set below, zero lets the clock return at once.
    std::atomic<juce::uint32> writableFrom { 0 };

    auto hostPool = std::make_unique<UploadPool>();
    ASSERT_NE (startUpload (*hostPool, *processor, metadataFor (*processor), [&] (UploadThread& u)
    {
        // The clock blocks until writableFrom, standing in for a disk that stalls while the
        // recovery file is named.
        u.recoveryClock = [&writableFrom, fixedTime]
        {
            while (juce::Time::getMillisecondCounter() < writableFrom.load())
                juce::Thread::sleep (10);

            return fixedTime;
        };
    }), nullptr);
    ASSERT_TRUE (runMessagesUntil ([] { return ! submitLogEntry().isVoid(); }, 30000));

    processor.reset();
    // Keeping the reply now takes until 3 s past the shutdown bound.
    writableFrom = juce::Time::getMillisecondCounter() + (juce::uint32) UploadPool::shutdownTimeoutMs + 3000;
    const auto errors = pluginErrorLinesOf ([&] { hostPool.reset(); });

    EXPECT_EQ (countThreadsNamed ("UploadThread"), 0);
    ASSERT_EQ (errors.size(), 1) << errors.joinIntoString ("\n");
    // The single error line reports the upload thread still busy at the bound.
    EXPECT_TRUE (errors[0].contains ("\"UploadThread\" has not ended")) << errors[0];

    // Written before the shutdown returned.
    const auto files = recoveryFiles();
    ASSERT_EQ (files.size(), 1);
    juce::MemoryBlock kept;
    files[0].loadFileAsData (kept);
    EXPECT_EQ (kept, fetch (*service, "/_control/last-reply.wav"));
}
