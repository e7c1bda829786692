#include "GuiTestSupport.h"
#include "support/TestSupport.h"

#include "editor/widgets/ModernButtonAnimated.h"
#include "editor/widgets/ModernDropdownMenu.h"
#include "editor/widgets/RecordButtonAnimated.h"

namespace
{
using namespace yelt::test;

/** Counts the paints that reach a button and the repaints the button asks for itself.

    The two differ: the display paints a window whenever it exposes it (once it is mapped, at a time
    of its own that load can push well after the first paint; or when another window passes over
    it), which the button did not ask for. A repaint request reaches the component's cached image before the window, so a recording
    one there counts exactly the button's own requests.
*/
template <typename Button>
class CountingButton final : public Button
{
public:
    template <typename... Args>
    explicit CountingButton (Args&&... args) : Button (std::forward<Args> (args)...)
    {
        this->setCachedComponentImage (new RepaintRecorder (*this));
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        Button::paint (g);
    }

    int paints = 0;
    int repaintRequests = 0;

private:
    /** Owned by the component; it paints the component as it would be painted without one. */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        explicit RepaintRecorder (CountingButton& b) : button (b) {}

        void paint (juce::Graphics& g) override                 { button.paintEntireComponent (g, false); }
        bool invalidateAll() override                           { ++button.repaintRequests; return true; }
        bool invalidate (const juce::Rectangle<int>&) override  { ++button.repaintRequests; return true; }
        void releaseResources() override {}

    private:
        CountingButton& button;
    };
};

template <typename Button>
std::unique_ptr<CountingButton<Button>> makeButton (const juce::String& caption);

template <>
std::unique_ptr<CountingButton<ModernButtonAnimated>> makeButton (const juce::String& caption)
{
    return std::make_unique<CountingButton<ModernButtonAnimated>> (caption, ModernButtonAnimated::accent);
}

template <>
std::unique_ptr<CountingButton<RecordButtonAnimated>> makeButton (const juce::String& caption)
{
    return std::make_unique<CountingButton<RecordButtonAnimated>> (caption);
}

/** A button on screen, with a click counter and a mouse that talks to its window. */
template <typename Button>
class AnimatedButtonTest : public ::testing::Test
{
protected:
    AnimatedButtonTest()
    {
        button->onClick = [this] { ++clicks; };
    }

    void settle()
    {
        for (int i = 0; i < 400; ++i)
            button->advanceAnimation();
    }

    std::unique_ptr<CountingButton<Button>> button = makeButton<Button> ("Process");
    ScopedOnDesktop onDesktop { *button };
    PeerMouse mouse { *button };
    int clicks = 0;

    const juce::Point<float> inside { 150.0f, 60.0f };
    const juce::Point<float> outside { 350.0f, 60.0f };
};

using ButtonTypes = ::testing::Types<ModernButtonAnimated, RecordButtonAnimated>;
TYPED_TEST_SUITE (AnimatedButtonTest, ButtonTypes);

TYPED_TEST (AnimatedButtonTest, ClickCompletesOnlyWhenReleasedInside)
{
    this->mouse.moveTo (this->inside);
    this->mouse.click (this->inside);
    EXPECT_EQ (this->clicks, 1);

    // Sliding off before releasing cancels the click.
    this->mouse.press (this->inside);
    this->mouse.dragTo (this->outside);
    this->mouse.release (this->outside);
    EXPECT_EQ (this->clicks, 1);

    // Pressing outside and releasing inside is no click on this button either.
    this->mouse.moveTo (this->outside);
    this->mouse.press (this->outside);
    this->mouse.dragTo (this->inside);
    this->mouse.release (this->inside);
    EXPECT_EQ (this->clicks, 1);
}

TYPED_TEST (AnimatedButtonTest, HoverAndPressEaseTowardsTheirTargets)
{
    this->mouse.moveTo (this->inside);
    this->mouse.press (this->inside);
    this->button->advanceAnimation();

    EXPECT_GT (this->button->getHoverAmount(), 0.0f);
    EXPECT_LT (this->button->getHoverAmount(), 1.0f);

    this->settle();
    EXPECT_EQ (this->button->getHoverAmount(), 1.0f); // snapped exactly once close enough
    EXPECT_EQ (this->button->getPressAmount(), 1.0f);

    this->mouse.release (this->inside);
    this->settle();
    EXPECT_EQ (this->button->getPressAmount(), 0.0f);
    EXPECT_EQ (this->button->getHoverAmount(), 1.0f);
}

TYPED_TEST (AnimatedButtonTest, DisabledButtonIgnoresClicksAndDropsHoverAndPressAtOnce)
{
    this->mouse.moveTo (this->inside);
    this->mouse.press (this->inside);
    this->settle();
    ASSERT_EQ (this->button->getHoverAmount(), 1.0f);

    this->button->setButtonEnabled (false);
    EXPECT_EQ (this->button->getHoverAmount(), 0.0f);
    EXPECT_EQ (this->button->getPressAmount(), 0.0f);

    this->mouse.release (this->inside);
    this->mouse.click (this->inside);
    this->settle();
    EXPECT_EQ (this->clicks, 0);
    EXPECT_EQ (this->button->getHoverAmount(), 0.0f);
    EXPECT_EQ (this->button->getPressAmount(), 0.0f);

    // Enabled again under a resting pointer: no highlight until the pointer leaves and comes back.
    this->button->setButtonEnabled (true);
    this->settle();
    EXPECT_EQ (this->button->getHoverAmount(), 0.0f);

    this->mouse.moveTo (this->outside);
    this->mouse.moveTo (this->inside);
    this->settle();
    EXPECT_EQ (this->button->getHoverAmount(), 1.0f);

    this->mouse.click (this->inside);
    EXPECT_EQ (this->clicks, 1);
}

TYPED_TEST (AnimatedButtonTest, SetTextAndSetButtonEnabledRepaintOnlyOnChange)
{
    auto& shown = *this->button;

    // The pointer rests outside, so no hover animation repaints on its own.
    this->mouse.moveTo (this->outside);
    this->settle();
    ASSERT_TRUE (runMessagesUntil ([&] { return shown.paints > 0; }));

    // The animation timer keeps running: a button that repaints at rest asks for it in this while.
    const auto requestsAtRest = shown.repaintRequests;
    shown.setText ("Process");
    shown.setButtonEnabled (true);
    runMessagesFor (150);
    EXPECT_EQ (shown.repaintRequests, requestsAtRest);

    // Each change asks for a repaint, and a paint follows.
    const auto paintsBeforeText = shown.paints;
    shown.setText ("Processing...");
    EXPECT_EQ (shown.getText(), "Processing...");
    EXPECT_GT (shown.repaintRequests, requestsAtRest);
    EXPECT_TRUE (runMessagesUntil ([&] { return shown.paints > paintsBeforeText; }));

    const auto requestsAfterText = shown.repaintRequests;
    const auto paintsAfterText = shown.paints;
    shown.setButtonEnabled (false);
    EXPECT_FALSE (shown.isEnabled());
    EXPECT_GT (shown.repaintRequests, requestsAfterText);
    EXPECT_TRUE (runMessagesUntil ([&] { return shown.paints > paintsAfterText; }));
}

//==============================================================================
/** A pixel near the body's bottom-left corner: the gradient's first colour at rest. */
juce::Colour bodyBottomLeft (juce::Component& button)
{
    const auto snapshot = button.createComponentSnapshot (button.getLocalBounds());
    const auto inset = (int) std::ceil ((float) button.getWidth() * 0.01f + 5.5f);
    return snapshot.getPixelAt (inset + 12, button.getHeight() - inset - 5);
}

/** A pixel near the body's bottom-right corner: the gradient's second colour while hovered. */
juce::Colour bodyBottomRight (juce::Component& button)
{
    const auto snapshot = button.createComponentSnapshot (button.getLocalBounds());
    const auto inset = (int) std::ceil ((float) button.getWidth() * 0.01f + 5.5f);
    return snapshot.getPixelAt (button.getWidth() - inset - 13, button.getHeight() - inset - 5);
}

TEST (ModernButtonLook, PressedAndDisabledLooksFollowTheirColours)
{
    auto button = makeButton<ModernButtonAnimated> ("Process");
    ScopedOnDesktop onDesktop { *button };
    PeerMouse mouse { *button };

    EXPECT_TRUE (coloursClose (bodyBottomLeft (*button), juce::Colour (0xff6051c9), 6));

    mouse.moveTo ({ 150.0f, 60.0f });
    mouse.press ({ 150.0f, 60.0f });

    for (int i = 0; i < 400; ++i)
        button->advanceAnimation();

    ASSERT_EQ (button->getPressAmount(), 1.0f);
    ASSERT_EQ (button->getHoverAmount(), 1.0f);

    // Hovered and pressed: the gradient has turned to run from top-left to bottom-right, ending in
    // the pressed accent's dark end (0xff493faf).
    const auto pressed = bodyBottomRight (*button);
    EXPECT_TRUE (coloursClose (pressed, juce::Colour (0xff493faf), 8)) << pressed.toDisplayString (true);

    // Disabled while pressed: no hover or press blend, and the rest colour faded halfway to
    // translucent grey (the framework blends premultiplied colours) with 70 % of that alpha:
    // 0xff6051c9 -> alpha 111, rgb (0x60, 0x53, 0xb3).
    button->setButtonEnabled (false);
    const auto disabled = bodyBottomLeft (*button);
    EXPECT_TRUE (coloursClose (disabled, juce::Colour::fromRGBA (0x60, 0x53, 0xb3, 111), 6)) << disabled.toDisplayString (true);
    mouse.release ({ 150.0f, 60.0f });

    // The secondary style is grey whatever its state.
    EXPECT_EQ (ModernButtonAnimated::coloursForStyle (ModernButtonAnimated::secondary).hoverFirst, juce::Colour (0xff56565a));
    EXPECT_EQ (ModernButtonAnimated::coloursForStyle (ModernButtonAnimated::secondary).hoverSecond, juce::Colour (0xff56565a));
}

TEST (RecordButtonLook, ArmedLookPulsesAndRecordingLookWins)
{
    RecordButtonAnimated button ("Record");

    button.setArmedLook (true);

    for (int i = 0; i < 5; ++i)
        button.advanceAnimation();

    // Five ticks of 0.16: phase 0.8, pulse (sin 0.8 + 1) / 2.
    EXPECT_NEAR (button.getPulse(), 0.85868f, 1.0e-4f);

    // Switching the armed look off rests the pulse; switching it on again carries on from the kept phase.
    button.setArmedLook (false);
    EXPECT_EQ (button.getPulse(), 0.0f);
    button.setArmedLook (true);
    button.advanceAnimation();
    EXPECT_NEAR (button.getPulse(), 0.90960f, 1.0e-4f); // phase 0.96

    // The recording look stops the pulse and shows solid red whatever the pulse was.
    button.setRecordingLook (true);
    const auto pulseWhenRecording = button.getPulse();

    for (int i = 0; i < 10; ++i)
        button.advanceAnimation();

    EXPECT_EQ (button.getPulse(), pulseWhenRecording);
    EXPECT_EQ (button.currentColours().normalFirst, juce::Colour (0xffe44847));
    EXPECT_EQ (button.currentColours().pressedFirst, juce::Colour (0xffc63e3d));

    button.setRecordingLook (false);
    button.setArmedLook (false);
    EXPECT_EQ (button.currentColours().normalFirst, juce::Colour (0xff8c190e));
}

TEST (RecordButtonLook, ArmedBodyBreathesBetweenItsTwoReds)
{
    RecordButtonAnimated button ("Armed");
    button.setArmedLook (true);

    juce::uint8 darkestRed = 255, brightestRed = 0;

    for (int i = 0; i < 40; ++i) // one full breath is about 39 ticks
    {
        button.advanceAnimation();
        const auto red = button.currentColours().normalFirst.getRed();
        darkestRed = juce::jmin (darkestRed, red);
        brightestRed = juce::jmax (brightestRed, red);
    }

    EXPECT_NEAR (darkestRed, 0xb8, 2);
    EXPECT_NEAR (brightestRed, 0xc3, 2);
}

TEST (ModernDropdownMenuLook, RowsAreTwentyEightHighAndSeparatorsFive)
{
    ModernDropdownMenu look;
    int width = 0, height = 0;

    look.getIdealPopupMenuItemSize ("Log Out", false, 0, width, height);
    EXPECT_EQ (height, 28);
    EXPECT_GT (width, 0);

    look.getIdealPopupMenuItemSize ({}, true, 0, width, height);
    EXPECT_EQ (height, 5);
}

TEST (ModernDropdownMenuLook, TickedRowDrawsItsTickInTheLeftColumnAndSubMenuArrowAtTheRight)
{
    ModernDropdownMenu look;
    look.setDefaultColours();

    juce::Image image (juce::Image::ARGB, 200, 28, true);
    {
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, { 0, 0, 200, 28 }, false, true, false, true, true, {}, {}, nullptr, nullptr);
    }

    auto inkIn = [&image] (int left, int right)
    {
        for (int x = left; x < right; ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return true;

        return false;
    };

    EXPECT_TRUE (inkIn (5, 5 + 23));       // the tick column
    EXPECT_FALSE (inkIn (5 + 23, 200 - 8 - 20));
    EXPECT_TRUE (inkIn (200 - 8 - 20, 200 - 8)); // the arrow
}

} // namespace
