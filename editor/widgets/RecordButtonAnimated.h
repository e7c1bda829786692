#pragma once

#include "editor/widgets/AnimatedPushButton.h"

/** The record button: an animated push button with two looks that follow the capture state, a
    pulsing armed look and a solid recording look (which wins when both are set). Its 16 ms timer
    eases the hover and press highlight and advances the pulse while armed.
*/
class RecordButtonAnimated : public AnimatedPushButton
{
public:
    explicit RecordButtonAnimated (const juce::String& caption);

    /** The solid red look of a running recording. */
    void setRecordingLook (bool on);
    bool hasRecordingLook() const noexcept { return recordingLook; }

    /** The pulsing look of an armed button. Switching it off rests the pulse but keeps its phase,
        so the next arming carries on from where the last one stopped.
    */
    void setArmedLook (bool on);
    bool hasArmedLook() const noexcept { return armedLook; }

    float getPulse() const noexcept { return pulse; }

    void paint (juce::Graphics&) override;

    /** The body colours for the current look and pulse. */
    yelt::buttonlook::BodyColours currentColours() const;

    /** One tick of the animation; the timer calls it every 16 ms. */
    void advanceAnimation() override;

private:
    bool armedLook = false;
    bool recordingLook = false;
    float pulse = 0.0f;
    float pulsePhase = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordButtonAnimated)
};
