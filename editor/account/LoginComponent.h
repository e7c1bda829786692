#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "service/AccountRequests.h"

#include <functional>

/** The form that covers the plug-in window while nobody is signed in.

    It collects the user name (or e-mail address) and the password, runs one login request per
    attempt and hands a successful login to its owner; every problem shows in a red line for three
    seconds. Two links lead to the sign-up and password-reset pages once a connection check has
    passed, and three icons open the maker's site and profiles in the system's browser. The whole
    layout scales with the window.

    The form lives on the message thread; the login request's callbacks run on the request's own
    thread and reach the form only through messages that find it gone when it was closed meanwhile.
*/
class LoginComponent : public juce::Component,
                       private juce::Timer,
                       private juce::FocusChangeListener
{
public:
    /** Called on the request's thread with the user name as typed, the token, the uid and the
        available models; the owner moves its work to the message thread.
    */
    using LoginSucceededCallback = std::function<void (const juce::String& username, const juce::String& accessToken,
                                                       const juce::String& uid, const juce::StringArray& availableModels)>;

    /** Runs at most one of the two callbacks, once, on the message thread. */
    using ConnectionCheck = std::function<void (std::function<void()> onConnected,
                                                std::function<void (const juce::String&)> onFailed)>;

    /** The login request: returns at once; exactly one callback runs later on another thread. */
    using LoginRequest = std::function<void (const juce::String& username, const juce::String& password,
                                             LoginSuccessCallback onSuccess, RequestErrorCallback onError)>;

    LoginComponent (LoginSucceededCallback onLoginSucceeded,
                    const std::function<void()>& onSignUp,
                    const std::function<void()>& onForgotPassword,
                    ConnectionCheck checkConnection,
                    LoginRequest loginRequest = doLogin);
    ~LoginComponent() override;

    static constexpr int errorDisplayMs = 3000;

    static constexpr const char* emptyFieldsText = "Username and Password Fields Can't be Empty";
    static constexpr const char* noConnectionText = "No Internet Connection. Please connect and try again.";

    //==============================================================================
    /** The Login button's look: a font that follows the form's scale, flat rounded buttons and
        flat text fields with an outline only while they have the focus.
    */
    class DynamicFontLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool isMouseOverButton, bool isButtonDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

        /** The button's colour lightened while pressed (by 1.15) or under the mouse (by 1.05). */
        static juce::Colour buttonColourFor (juce::Colour background, bool isMouseOverButton, bool isButtonDown);

        float fontHeight = 10.0f;
        float outlineThickness = 0.5f;
    };

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The base size of the layout for a form of this size: 0.8 of its height or 0.9 of its
        width, whichever is smaller, held between 200 and 450.
    */
    static float baseSizeFor (int width, int height);

    //==============================================================================
    juce::TextEditor usernameField;
    juce::TextEditor passwordField;
    juce::TextButton loginButton { "Login" };
    juce::Image logoImage;
    juce::ImageComponent loginImage { "loginimage" };
    LoginSucceededCallback onLoginSucceeded;
    std::function<void()> onSignUp;
    std::function<void()> onForgotPassword;
    ConnectionCheck checkConnection;
    juce::String errorText;
    juce::Label errorLabel;
    juce::Label versionLabel;
    juce::HyperlinkButton signUpLink;
    juce::HyperlinkButton forgotPasswordLink;
    juce::Image twitterIcon;
    juce::Image webIcon;
    juce::Image instagramIcon;
    juce::ImageButton twitterIconButton { "twitterIconButton" };
    juce::ImageButton webIconButton { "webIconButton" };
    juce::ImageButton instagramIconButton { "instagramIconButton" };
    DynamicFontLookAndFeel fontLookAndFeel;
    bool loginInProgress = false;

private:
    void timerCallback() override;

    /** The Login button's click: checks the fields and starts one request. */
    void attemptLogin();

    /** Shows the message in the error line for errorDisplayMs; any thread. */
    void showError (const juce::String& message);

    void loginFailed (const juce::String& message);
    void setControlsEnabled (bool enabled);
    void openPageAfterCheck (std::function<void()> showPage);
    void focusUserNameField();

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    LoginRequest loginRequest;

    // Made on the message thread, so other threads only ever copy it.
    const juce::Component::SafePointer<LoginComponent> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginComponent)
};
