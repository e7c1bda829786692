#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace yelt::ara
{

/** The editor's side of the ARA binding.

    The plug-in never acts as an ARA editor view: its editor is built with a null processor here,
    and every ARA-dependent choice of the editor asks the processor's isBoundToARA() instead. So
    this side holds no view, whatever processor it is given.
*/
class AudioProcessorEditorARAExtension
{
public:
    explicit AudioProcessorEditorARAExtension (juce::AudioProcessor* /*audioProcessor, may be null*/) noexcept {}
    virtual ~AudioProcessorEditorARAExtension() = default;

    bool isARAEditorView() const noexcept { return false; }

private:
    JUCE_DECLARE_NON_COPYABLE (AudioProcessorEditorARAExtension)
};

} // namespace yelt::ara
