/*
 * Writes the input as a take file in the scratch HOME. The file is first read directly with
 * TakeFileReader, then through a saved state whose two take paths both name it. That reload goes
 * through the shared processor, and its take must fit inside its buffer.
 */
#include "FuzzEntryPoints.h"
#include "FuzzEnvironment.h"

#include "processor/PluginProcessor.h"
#include "processor/TakeFileReader.h"

namespace yelt::fuzz
{

int takeFile (const std::uint8_t* data, std::size_t size)
{
    const auto file = scratchHome().getChildFile ("take.wav");
    writeScratchFile (file, data, size);

    {
        // Static and registered only on the first call, so the formats aren't set up again for
        // every input.
        static juce::AudioFormatManager formats;

        if (formats.getNumKnownFormats() == 0)
            formats.registerBasicFormats();

        TakeFileReader reader (formats, file.getFullPathName());

        if (reader.isOpen())
            reader.readChannelZero (1 << 20);
    }

    // The same file as both takes of a saved state: the reload reads, resamples and installs it.
    juce::XmlElement state ("savedParams");
    state.setAttribute ("userRecordingFilePath", file.getFullPathName());
    state.setAttribute ("processedRecordingFilePath", file.getFullPathName());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);

    auto& processor = fuzzedProcessor();
    // This is the same setStateInformation path that the saved-state entry drives, now with known
    // attributes.
    processor.setStateInformation (block.getData(), (int) block.getSize());

    if (processor.recordBufferLen.load() > (juce::int64) processor.recordBuffer.getNumSamples())
        fail ("the reloaded take is longer than its buffer");

    return 0;
}

} // namespace yelt::fuzz
