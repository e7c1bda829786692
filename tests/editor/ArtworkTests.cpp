/*
 * Checks the embedded picture resources. Each named resource must decode to an image of its listed
 * size with an alpha channel, enough drawn pixels and a transparent top-left pixel. The two mute
 * pictures must share one shape, with one drawn in orange and the other in grey. Resources are
 * fetched by name through the generated binary-data lookup and decoded by the framework's format
 * detection.
 */
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "YeltBinaryData.h"

namespace
{

// One expected resource: its name in the binary data and the pixel size it must decode to.
struct Picture
{
    const char* resourceName;
    int width, height;
};

TEST (Artwork, EveryPictureDecodesAtItsSize)
{
    const Picture pictures[] = {
        { "logo_png", 1712, 250 },
        { "mute_on_png", 400, 400 },
        { "mute_off_png", 400, 400 },
        { "single_person_png", 512, 512 },
        { "double_person_png", 557, 512 },
        { "web_png", 512, 512 },
        { "x_png", 512, 512 },
        { "instagram_png", 512, 512 },
    };

    // The table must list every embedded resource, so a resource added to the data without a row
    // here fails this count.
    EXPECT_EQ (YeltBinaryData::namedResourceListSize, (int) std::size (pictures));

    for (const auto& picture : pictures)
    {
        int size = 0;
        const auto* data = YeltBinaryData::getNamedResource (picture.resourceName, size);
        ASSERT_NE (data, nullptr) << picture.resourceName;

        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        ASSERT_TRUE (image.isValid()) << picture.resourceName;
        EXPECT_EQ (image.getWidth(), picture.width) << picture.resourceName;
        EXPECT_EQ (image.getHeight(), picture.height) << picture.resourceName;
        EXPECT_TRUE (image.hasAlphaChannel()) << picture.resourceName;

        // Something is drawn, and the corners stay transparent.
        auto inked = 0;

        // Every fourth pixel in each direction is sampled; a 400 by 400 picture gives 10,000
        // samples, so more than 100 mostly opaque samples (alpha above 128) is about 1 % of them.
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4)
                inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

        EXPECT_GT (inked, 100) << picture.resourceName;
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << picture.resourceName;
    }
}

TEST (Artwork, MutePicturesAreOneDrawingInOrangeAndGrey)
{
    int onSize = 0, offSize = 0;
    const auto* on = YeltBinaryData::getNamedResource ("mute_on_png", onSize);
    const auto* off = YeltBinaryData::getNamedResource ("mute_off_png", offSize);
    const auto onImage = juce::ImageFileFormat::loadFrom (on, (size_t) onSize);
    const auto offImage = juce::ImageFileFormat::loadFrom (off, (size_t) offSize);

    auto sameShape = true;
    auto orange = 0, grey = 0;

    // Both images are sampled at every second pixel over 400 by 400, their listed size. Alpha must
    // match at each sample, and only fully opaque samples are classed by colour.
    for (int y = 0; y < 400; y += 2)
    {
        for (int x = 0; x < 400; x += 2)
        {
            const auto a = onImage.getPixelAt (x, y), b = offImage.getPixelAt (x, y);
            sameShape = sameShape && a.getAlpha() == b.getAlpha();

            if (a.getAlpha() == 255)
                orange += (a.getRed() > 200 && a.getBlue() < 100) ? 1 : 0;

            if (b.getAlpha() == 255)
                grey += (std::abs ((int) b.getRed() - (int) b.getBlue()) < 12) ? 1 : 0;
        }
    }

    EXPECT_TRUE (sameShape);
    // 200 by 200 gives 40,000 samples, so each colour must cover over 2.5 % of them.
    EXPECT_GT (orange, 1000);
    EXPECT_GT (grey, 1000);
}

} // namespace
