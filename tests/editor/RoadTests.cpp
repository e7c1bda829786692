// The main road from end to end, in the real window on the test display: a take recorded while the
// host plays (a scripted play head), real clicks on the record and Process buttons, the local
// service converting it, and the converted take playing where the take was recorded.

#include "EditorHarness.h"
#include "LocalService.h"

#include "common/OneShotResampler.h"
#include "service/UploadThread.h"

namespace
{
using namespace yelt::test;

constexpr int blockSize = 512;

/** The host's input: a tone on both channels, continuous across blocks. */
juce::AudioBuffer<float> toneBlock (juce::int64 firstSample)
{
    juce::AudioBuffer<float> block (2, blockSize);

    for (int i = 0; i < blockSize; ++i)
    {
        const auto t = (double) (firstSample + i) / EditorHarness::sampleRate;
        const auto value = (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * t));
        block.setSample (0, i, value);
        block.setSample (1, i, value);
    }

    return block;
}

juce::MemoryBlock fetch (const LocalService& service, const juce::String& path)
{
    juce::MemoryBlock bytes;
    juce::URL (service.getWebsiteUrl() + path).readEntireBinaryStream (bytes);
    return bytes;
}

struct WavInfo
{
    double rate = 0;
    int channels = 0, bits = 0;
    juce::int64 frames = -1;
};

WavInfo readWavInfo (std::unique_ptr<juce::InputStream> stream)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return {};

    return { reader->sampleRate, (int) reader->numChannels, (int) reader->bitsPerSample, reader->lengthInSamples };
}

TEST (Road, ATakeRecordedInTheHostIsConvertedByTheServiceAndPlaysInItsPlace)
{
    RestoredSession session (1000);
    auto& editor = session.harness.open();
    auto& processor = session.harness.processor();
    PeerMouse mouse (editor);

    editor.onVoiceSelected ("Neutral", 1);

    // Armed, the host plays from one second in: the first playing block starts the take and the
    // next one is its first recorded block.
    const juce::int64 hostStart = 48000;
    const int blocks = 200;

    mouse.click (centreOf (editor.recordButton(), editor));
    for (int b = 0; b < blocks; ++b)
        session.harness.playBlock (hostStart + b * blockSize, toneBlock (hostStart + b * blockSize));
    drainMessages();
    mouse.click (centreOf (editor.recordButton(), editor));
    drainMessages();

    const auto takeStart = hostStart + blockSize;
    ASSERT_FALSE (processor.recordData.load());
    ASSERT_EQ (processor.recordBufferLen.load(), (blocks - 1) * blockSize);
    ASSERT_EQ (processor.getStartPos()->getTimeInSamples().orFallback (-1), takeStart);
    ASSERT_TRUE (editor.processButton().isEnabled());

    // What the upload must carry: the take rendered as the flow renders it.
    juce::MemoryBlock expectedUpload;
    ASSERT_TRUE (processor.createMemoryBlock (expectedUpload, 44100.0f, false, false));

    mouse.click (centreOf (editor.processButton(), editor));
    ASSERT_TRUE (runMessagesUntil ([&] { return ! UploadPool::getInstance()->isUploadingFor (processor) && ! processor.isProcessing; }, 30000));
    ASSERT_TRUE (settleRequests());

    // The service got the take whole, at 44100 Hz, and the settings of the moment.
    const auto uploaded = fetch (session.service, "/_control/last-upload.wav");
    EXPECT_TRUE (uploaded == expectedUpload);

    const auto uploadInfo = readWavInfo (std::make_unique<juce::MemoryInputStream> (uploaded, false));
    EXPECT_EQ (uploadInfo.rate, 44100.0);
    EXPECT_EQ (uploadInfo.channels, 1);
    EXPECT_EQ (uploadInfo.frames, yelt::OneShotResampler::getOutputLength (processor.recordBufferLen.load()
                                                                               + (juce::int64) (processor.parameterState.getRawParameterValue ("timing")->load()
                                                                                                * EditorHarness::sampleRate / 1000.0),
                                                                           EditorHarness::sampleRate, 44100.0));

    juce::var submitted;
    for (const auto& entry : session.service.requestLog())
        if (entry["path"].toString() == "/api/submit")
            submitted = entry;

    ASSERT_TRUE (submitted.isObject());
    const auto summary = submitted["summary"];
    EXPECT_EQ (summary["outcome"].toString(), "converted");
    const auto metadata = summary["json"];
    EXPECT_EQ (metadata["key"], juce::var ("0"));
    EXPECT_EQ (metadata["voice"], juce::var ("Neutral"));
    EXPECT_EQ (metadata["db"], juce::var ("-50"));
    EXPECT_EQ (metadata["username"], juce::var ("demo"));
    EXPECT_EQ (metadata["daw"], juce::var (AudioPluginAudioProcessor::getHostAndWrapperString()));
    EXPECT_TRUE (metadata["timing"].isDouble() || metadata["timing"].isInt());
    EXPECT_EQ (summary["timing_kind"].toString(), "number");

    // The converted take is installed at the session's rate, its length the resampler's.
    ASSERT_TRUE (processor.prevProc.load());
    EXPECT_EQ (processor.statusMessage, "");
    const auto convertedLength = processor.postCloudInputBuffer.getNumSamples();
    EXPECT_EQ (convertedLength, yelt::OneShotResampler::getOutputLength (uploadInfo.frames, 44100.0, EditorHarness::sampleRate));

    // Played back, it replaces the input from the take's first sample on; before it, the input passes.
    const auto before = session.harness.playBlock (takeStart - blockSize, toneBlock (takeStart - blockSize));
    const auto atStart = session.harness.playBlock (takeStart, toneBlock (takeStart));
    const auto input = toneBlock (takeStart - blockSize);

    for (int i = 0; i < blockSize; ++i)
    {
        ASSERT_EQ (before.getSample (0, i), input.getSample (0, i)) << i;
        ASSERT_EQ (atStart.getSample (0, i), processor.postCloudInputBuffer.getSample (0, i)) << i;
        ASSERT_EQ (atStart.getSample (1, i), processor.postCloudInputBuffer.getSample (0, i)) << i;
    }

    EXPECT_GT (atStart.getMagnitude (0, 0, blockSize), 0.0f);

    // The result file is there, as long as the converted take.
    const juce::File result (processor.processedRecordingFilePath);
    ASSERT_TRUE (result.existsAsFile()) << processor.processedRecordingFilePath;
    const auto resultInfo = readWavInfo (result.createInputStream());
    EXPECT_EQ (resultInfo.rate, EditorHarness::sampleRate);
    EXPECT_EQ (resultInfo.frames, convertedLength);

    // And the conversion was paid for.
    const auto account = session.service.control ("/users/demo");
    EXPECT_LT ((int) account["credits"], 1000);
}

} // namespace
