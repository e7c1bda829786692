/*
 * A login form with user name and password fields, a login button, an error line, Sign Up and
 * Forgot Password links, three icon links and a version line. Logging in hands both fields to the
 * injected loginRequest. Success goes straight to the stored success callback. A failure is posted
 * to the message thread and dropped if the form is gone by then. Errors show for errorDisplayMs
 * and are then hidden by the timer. resized scales every font and size from one base size taken
 * from the window, and the nested look-and-feel draws the button and fields using the font height
 * resized sets.
 */
#include "editor/account/LoginComponent.h"

#include "editor/web/SystemBrowser.h"
#include "service/ServiceEndpoints.h"

#include <YeltBinaryData.h>

namespace
{
    // ImageFileFormat::loadFrom returns an invalid Image when the bytes cannot be decoded, so a
    // bad resource shows nothing rather than failing.
    juce::Image loadPicture (const void* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    juce::Font plainFont (float height)
    {
        return juce::Font (juce::FontOptions (height, juce::Font::plain));
    }

    // Gives both fields the same single-line, centred style, with matching background and outline
    // colours.
    void styleField (juce::TextEditor& field, const juce::String& placeholder)
    {
        field.setMultiLine (false);
        // Return and Escape go on to the form, which logs in on Return.
        field.setEscapeAndReturnKeysConsumed (false);
        field.setTextToShowWhenEmpty (placeholder, juce::Colour (0xffffffff));
        field.setJustification (juce::Justification::centred);

        field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2c2b30));
        field.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff2c2b30));
        field.setColour (juce::TextEditor::textColourId, juce::Colour (0xffffffff));
        field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff73737b));
    }

    void styleLink (juce::HyperlinkButton& link, const juce::String& text)
    {
        link.setButtonText (text);
        link.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffbcbec0));
        link.setFont (plainFont (13.0f), true, juce::Justification::centred);
    }

    // The button resizes to the image, rescales it with the button and keeps its proportions. Over
    // draws the glyph at 0.75, and the whole button sits at 0.6 alpha, so hovering dims it
    // further.
    void setIconImages (juce::ImageButton& button, const juce::Image& glyph)
    {
        button.setImages (true, true, true,
                          glyph, 1.0f, juce::Colours::transparentBlack,
                          glyph, 0.75f, juce::Colours::transparentBlack,
                          glyph, 1.0f, juce::Colours::transparentBlack,
                          0.0f);
        button.setAlpha (0.6f);
    }

    // Rounds each of x, y, width and height on its own, so the right edge can land one pixel away
    // from the rounded float right edge.
    juce::Rectangle<int> roundedBounds (juce::Rectangle<float> r)
    {
        return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()),
                 juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
    }

    // Flex grow 0 with shrink 1 and basis 0: the item never grows past its size but gives way when
    // the column is too short. Margins are top and bottom only.
    juce::FlexItem columnItem (juce::Component& component, float width, float height, float marginTop, float marginBottom)
    {
        return juce::FlexItem (component).withWidth (width).withHeight (height)
                                         .withFlex (0.0f, 1.0f, 0.0f)
                                         .withMargin (juce::FlexItem::Margin (marginTop, 0.0f, marginBottom, 0.0f));
    }
}

//==============================================================================
LoginComponent::LoginComponent (LoginSucceededCallback succeeded,
                                const std::function<void()>& signUp,
                                const std::function<void()>& forgotPassword,
                                ConnectionCheck check,
                                LoginRequest request)
    : logoImage (loadPicture (YeltBinaryData::logo_png, YeltBinaryData::logo_pngSize)),
      onLoginSucceeded (std::move (succeeded)),
      onSignUp (signUp),
      onForgotPassword (forgotPassword),
      checkConnection (std::move (check)),
      twitterIcon (loadPicture (YeltBinaryData::x_png, YeltBinaryData::x_pngSize)),
      webIcon (loadPicture (YeltBinaryData::web_png, YeltBinaryData::web_pngSize)),
      instagramIcon (loadPicture (YeltBinaryData::instagram_png, YeltBinaryData::instagram_pngSize)),
      loginRequest (std::move (request))
{
    // Lets the form itself receive keyPressed, so Return logs in even when neither field takes it.
    setWantsKeyboardFocus (true);

    styleField (usernameField, "Username or Email");
    styleField (passwordField, "Password");
    passwordField.setPasswordCharacter ((juce::juce_wchar) 0x2022);

    loginButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff4f48b1));
    loginButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff4f48b1));
    // Return reaches this same handler through keyPressed and triggerClick.
    loginButton.onClick = [this] { attemptLogin(); };

    // The shared look-and-feel supplies the scaled button font and the field drawing. The
    // destructor must detach it from exactly these controls.
    for (auto* control : std::initializer_list<juce::Component*> { &loginButton, &usernameField, &passwordField })
        control->setLookAndFeel (&fontLookAndFeel);

    loginImage.setImage (logoImage, juce::RectanglePlacement::centred);

    // Provisional size only: resized sets the scaled font.
    errorLabel.setFont (plainFont (10.0f));
    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffef7967));
    errorLabel.setJustificationType (juce::Justification::centred);

    versionLabel.setFont (plainFont (12.0f));
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xf0bcbec0));
    // On top of the colour's own alpha, the label is drawn at a quarter opacity.
    versionLabel.setAlpha (0.25f);
    versionLabel.setText ("VERSION " + juce::String (JucePlugin_VersionString), juce::dontSendNotification);

    styleLink (signUpLink, "Sign Up");
    styleLink (forgotPasswordLink, "Forgot Password");
    // Both links first check connectivity and open their page only if it succeeds.
    signUpLink.onClick = [this] { openPageAfterCheck (onSignUp); };
    forgotPasswordLink.onClick = [this] { openPageAfterCheck (onForgotPassword); };

    setIconImages (twitterIconButton, twitterIcon);
    setIconImages (webIconButton, webIcon);
    setIconImages (instagramIconButton, instagramIcon);

    // Every address for the system browser goes through the one checked launcher.
    webIconButton.onClick = [] { yelt::SystemBrowser::open (websiteBaseUrl()); };
    twitterIconButton.onClick = [] { yelt::SystemBrowser::open (makerProfileOnX()); };
    instagramIconButton.onClick = [] { yelt::SystemBrowser::open (makerProfileOnInstagram()); };

    for (auto* child : std::initializer_list<juce::Component*> { &usernameField, &passwordField, &loginButton, &loginImage,
                                                                 &errorLabel, &signUpLink, &forgotPasswordLink, &versionLabel,
                                                                 &instagramIconButton, &webIconButton, &twitterIconButton })
        addAndMakeVisible (child);

    // Hidden, but the column still reserves its space.
    errorLabel.setVisible (false);

    // Typing goes to the user name from the first moment the window has the keyboard.
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

LoginComponent::~LoginComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // Stops the error timer so no callback runs on a destroyed form.
    stopTimer();

    // fontLookAndFeel is destroyed before the controls that use it.
    for (auto* control : std::initializer_list<juce::Component*> { &loginButton, &usernameField, &passwordField })
        control->setLookAndFeel (nullptr);
}

//==============================================================================
void LoginComponent::attemptLogin()
{
    // Ignores Return or clicks while a request is pending, so only one request runs at a time.
    if (loginInProgress)
        return;

    const auto username = usernameField.getText();
    const auto password = passwordField.getText();

    // Shows emptyFieldsText without sending anything. The controls stay enabled so the user can
    // fill in the field.
    if (username.isEmpty() || password.isEmpty())
    {
        showError (emptyFieldsText);
        return;
    }

    // Only loginFailed enables the controls again here. The success path leaves them disabled.
    loginInProgress = true;
    setControlsEnabled (false);

    // Copied here, on the message thread: the request's thread never reads the form, which may
    // be gone by the time the reply arrives.
    auto succeeded = onLoginSucceeded;

    // The success lambda holds only copies of the callback and the user name. The failure lambda
    // posts to the message thread and acts only if safeThis still points to the form.
    loginRequest (username, password,
                  [succeeded, username] (juce::String accessToken, const juce::String& uid, juce::StringArray availableModels)
                  {
                      if (succeeded)
                          succeeded (username, accessToken, uid, availableModels);
                  },
                  [form = safeThis] (juce::String message)
                  {
                      juce::MessageManager::callAsync ([form, message]
                      {
                          if (auto* f = form.getComponent())
                              f->loginFailed (message);
                      });
                  });
}

void LoginComponent::loginFailed (const juce::String& message)
{
    loginInProgress = false;
    setControlsEnabled (true);
    // Resets the button caption along with re-enabling the controls.
    loginButton.setButtonText ("Login");
    showError (message);
}

void LoginComponent::setControlsEnabled (bool enabled)
{
    loginButton.setEnabled (enabled);
    usernameField.setEnabled (enabled);
    passwordField.setEnabled (enabled);
}

// Always posted, even from the message thread, so the label changes one message later. If a second
// error comes before the timer fires, it replaces the text and restarts the full display period.
void LoginComponent::showError (const juce::String& message)
{
    juce::MessageManager::callAsync ([form = safeThis, message]
    {
        if (auto* f = form.getComponent())
        {
            f->errorText = message;
            f->errorLabel.setText (f->errorText, juce::dontSendNotification);
            f->errorLabel.setVisible (true);
            f->startTimer (errorDisplayMs);
        }
    });
}

// Stops itself, so each error hides once, errorDisplayMs after it was last shown.
void LoginComponent::timerCallback()
{
    stopTimer();
    errorLabel.setVisible (false);
}

// Without a connection check the links do nothing. A failed check shows noConnectionText, and a
// passed check opens the page only while the form still exists.
void LoginComponent::openPageAfterCheck (std::function<void()> showPage)
{
    if (! checkConnection)
        return;

    checkConnection ([form = safeThis, showPage]
                     {
                         if (form != nullptr && showPage)
                             showPage();
                     },
                     [form = safeThis] (const juce::String&)
                     {
                         if (auto* f = form.getComponent())
                             f->showError (noConnectionText);
                     });
}

//==============================================================================
void LoginComponent::visibilityChanged()       { focusUserNameField(); }
// Both hooks retry the focus grab, because a grab made before the form is showing is lost.
void LoginComponent::parentHierarchyChanged()  { focusUserNameField(); }

void LoginComponent::globalFocusChanged (juce::Component* focusedComponent)
{
    // When the window gets the keyboard, JUCE gives it to the window itself (or the editor), where
    // typing goes nowhere while this form covers it: it goes on to the user name.
    if (focusedComponent != nullptr && focusedComponent->isParentOf (this))
        focusUserNameField();
}

void LoginComponent::focusUserNameField()
{
    // A grab before the form is on screen does nothing; the form tries again once it shows.
    if (usernameField.isShowing())
        usernameField.grabKeyboardFocus();
}

bool LoginComponent::keyPressed (const juce::KeyPress& key)
{
    // The fields do not consume Return, so it reaches here. Every other key returns false and
    // passes up to the parent.
    if (key == juce::KeyPress (juce::KeyPress::returnKey))
    {
        loginButton.triggerClick();
        return true;
    }

    return false;
}

//==============================================================================
void LoginComponent::paint (juce::Graphics& g)
{
    // A vertical gradient from the top edge to the bottom edge, filling the whole form.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff000000), 0.0f, 0.0f,
                                             juce::Colour (0xff1c1c1b), 0.0f, (float) getHeight(), false));
    g.fillAll();
}

// Example: 600 by 400 gives min(320, 540) = 320, within [200, 450]. 1000 by 800 gives 640, which
// is clamped to 450.
float LoginComponent::baseSizeFor (int width, int height)
{
    return juce::jlimit (200.0f, 450.0f, juce::jmin (0.8f * (float) height, 0.9f * (float) width));
}

void LoginComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto a = baseSizeFor (w, h);
    // Sizes are designed for a base of 400. With a = 320, s = 0.8 and the field font is 8.8.
    const auto s = a / 400.0f;

    for (auto* field : { &usernameField, &passwordField })
    {
        field->setFont (plainFont (11.0f * s));
        // setFont only affects newly typed text. Without applyFontToAllText, text already in the
        // field would keep its old size.
        field->applyFontToAllText (plainFont (11.0f * s));
    }

    errorLabel.setFont (plainFont (9.9f * s));
    // The button reads this through getTextButtonFont the next time it paints.
    fontLookAndFeel.fontHeight = 11.0f * s;

    for (auto* link : { &signUpLink, &forgotPasswordLink })
        link->setFont (plainFont (12.1f * s), true, juce::Justification::centred);

    // Three bands: logo, form, icons.
    juce::Grid grid;
    grid.templateColumns = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    // The rows split the height 5:10:2 after two row gaps. At h = 400 and s = 0.8, the 384 that
    // remain give about 113, 226 and 45.
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (5)), juce::Grid::TrackInfo (juce::Grid::Fr (10)),
                          juce::Grid::TrackInfo (juce::Grid::Fr (2)) };
    grid.rowGap = juce::Grid::Px (10.0f * s);
    grid.columnGap = juce::Grid::Px (10.0f * s);
    // Empty grid items used only to read back their computed bounds.
    grid.items = { juce::GridItem(), juce::GridItem(), juce::GridItem() };
    grid.performLayout ({ 0, 0, w, h });

    const auto top = roundedBounds (grid.items[0].currentBounds);
    const auto middle = roundedBounds (grid.items[1].currentBounds);
    const auto bottom = roundedBounds (grid.items[2].currentBounds);

    // Keeps a top margin of up to 50 px. The logo is half the band's width and half the height
    // left below the margin, centred in that space. With a band height of 113: m = 50, the logo is
    // 31.5 tall and starts 65.75 down.
    const auto m = (float) juce::jmin (50, top.getHeight());
    const auto logoWidth = (float) top.getWidth() / 2.0f;
    const auto logoHeight = ((float) top.getHeight() - m) / 2.0f;
    loginImage.setBounds (roundedBounds ({ (float) top.getX() + ((float) top.getWidth() - logoWidth) / 2.0f,
                                           (float) top.getY() + m + ((float) top.getHeight() - m - logoHeight) / 2.0f,
                                           logoWidth, logoHeight }));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.flexWrap = juce::FlexBox::Wrap::noWrap;
    column.alignContent = juce::FlexBox::AlignContent::stretch;
    column.alignItems = juce::FlexBox::AlignItems::center;
    column.justifyContent = juce::FlexBox::JustifyContent::center;
    // The error line keeps its place while hidden, so nothing moves when an error shows.
    column.items = { columnItem (usernameField, 0.8f * a, 21.5f * s, 0.0f, 5.0f * s),
                     columnItem (passwordField, 0.8f * a, 21.5f * s, 5.0f * s, 5.0f * s),
                     columnItem (errorLabel, 0.8f * a, 21.5f * s, 5.0f * s, 5.0f * s),
                     columnItem (loginButton, 0.24f * a, 24.5f * s, 15.0f * s, 50.0f * s),
                     columnItem (signUpLink, 0.3f * a, 15.0f * s, 15.0f * s, 10.0f * s),
                     columnItem (forgotPasswordLink, 0.25f * a, 15.0f * s, 0.0f, 0.0f) };
    // The column is a wide, centred horizontally in the middle band, so the fields at 0.8a leave
    // 0.1a on each side.
    column.performLayout (juce::Rectangle<float> ((float) middle.getX() + ((float) middle.getWidth() - a) / 2.0f,
                                                  (float) middle.getY(), a, (float) middle.getHeight()));

    // A low icon band shrinks the icons and the version text below the form's scale.
    const auto k = juce::jmin ((float) bottom.getHeight() / 75.0f, s);
    // k takes the smaller of the band's own scale and the form's. A 45 px band with s = 0.8 gives
    // k = 0.6 and icons of 9 px.
    const auto i = 15.0f * k;

    juce::FlexBox icons;
    icons.flexDirection = juce::FlexBox::Direction::row;
    icons.flexWrap = juce::FlexBox::Wrap::noWrap;
    icons.alignItems = juce::FlexBox::AlignItems::center;
    icons.justifyContent = juce::FlexBox::JustifyContent::center;
    icons.items = { juce::FlexItem (instagramIconButton).withWidth (i).withHeight (i),
                    juce::FlexItem (twitterIconButton).withWidth (i).withHeight (i).withMargin (juce::FlexItem::Margin (0.0f, i, 0.0f, i)),
                    juce::FlexItem (webIconButton).withWidth (i).withHeight (i) };
    // A row of icon height centred vertically in the band. The middle icon's side margins of i
    // space the three apart.
    icons.performLayout (juce::Rectangle<float> ((float) bottom.getX(), (float) bottom.getY() + ((float) bottom.getHeight() - i) / 2.0f,
                                                 (float) bottom.getWidth(), i));

    const auto versionHeight = (int) (11.0f * k);
    const auto versionWidth = (int) (100.0f * k);
    // Pinned to the bottom-left corner 2 px above the edge, outside the grid, so it can overlap
    // the icon band.
    versionLabel.setBounds (0, h - versionHeight - 2, versionWidth, versionHeight);
    versionLabel.setFont (plainFont (10.0f * k));
}

//==============================================================================
juce::Colour LoginComponent::DynamicFontLookAndFeel::buttonColourFor (juce::Colour background, bool isMouseOverButton, bool isButtonDown)
{
    // When idle the colour is returned as is. Otherwise each channel moves toward 255, keeping the
    // given fraction of its distance; the cast truncates. A channel of 79 becomes 87 on hover and
    // 101 when pressed, and alpha is kept.
    if (! isButtonDown && ! isMouseOverButton)
        return background;

    const auto factor = isButtonDown ? 0.8695652f : 0.952381f;
    const auto lighten = [factor] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) * factor); };

    return juce::Colour (lighten (background.getRed()), lighten (background.getGreen()), lighten (background.getBlue()),
                         background.getAlpha());
}

void LoginComponent::DynamicFontLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                   const juce::Colour& backgroundColour,
                                                                   bool isMouseOverButton, bool isButtonDown)
{
    g.setColour (buttonColourFor (backgroundColour, isMouseOverButton, isButtonDown));
    // Fills the whole button with 5 px rounded corners in the state-adjusted colour.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 5.0f);
}

juce::Font LoginComponent::DynamicFontLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return plainFont (fontHeight);
}

void LoginComponent::DynamicFontLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height,
                                                                       juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    // Radius 0 draws a plain rectangle in the field's background colour.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 0.0f);
}

void LoginComponent::DynamicFontLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                                                    juce::TextEditor& editor)
{
    // Draws no outline while neither the editor nor its children have focus, so outlineColourId is
    // never drawn here.
    if (! editor.hasKeyboardFocus (true))
        return;

    g.setColour (editor.findColour (juce::TextEditor::focusedOutlineColourId));
    g.drawRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 0.0f, outlineThickness);
}
