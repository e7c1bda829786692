#pragma once

#include <juce_core/juce_core.h>

class AudioPluginAudioProcessorEditor;

namespace yelt
{

/** Buying credits: the credits label asks the service for a payment link and shows its page in
    the web voice browser (getAndOpenPaylink); a page's "payment" link opens its address in the
    system browser (initiateStripePayment). Which addresses are followed is PaylinkRule's.

    The window's members of the same names forward here. Message thread only; the request's and
    the check's callbacks hold a SafePointer to the window and do nothing once it has gone.
*/
class PaymentFlow
{
public:
    explicit PaymentFlow (AudioPluginAudioProcessorEditor& window) : editor (window) {}

    void getAndOpenPaylink();
    void initiateStripePayment (const juce::String& link);

    static constexpr const char* noConnectionText = "No Internet Connection. Please try again.";
    static constexpr const char* requestFailedText = "Error getting Paylink.";
    static constexpr const char* invalidLinkText = "Invalid Paylink received.";

private:
    void onConnected();
    void showPaymentPage (const juce::String& link);
    void noConnection();
    void requestFailed();
    void invalidLink();
    void endWithoutPage (const juce::String& status);
    void restoreLibraryButton();
    void setStatus (const juce::String& text);
    void enableTopBar();

    AudioPluginAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (PaymentFlow)
};

} // namespace yelt
