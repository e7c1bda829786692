// Build-time tool: renders each SVG source of the plug-in's artwork to a PNG of the size the SVG
// declares, with JUCE's own SVG support, so the pictures compiled into the plug-in always match
// their editable sources.
//
// Usage: RenderArtwork <output folder> <file.svg>...

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    bool render (const juce::File& svgFile, const juce::File& outputFolder)
    {
        // A parse error gives null. A well-formed file whose root element is not svg is refused as
        // well.
        const auto svg = juce::XmlDocument::parse (svgFile);

        if (svg == nullptr || ! svg->hasTagName ("svg"))
        {
            std::cerr << "RenderArtwork: " << svgFile.getFullPathName() << " is not an SVG document\n";
            return false;
        }

        // A missing or non-numeric width or height reads as 0, which the size check below refuses.
        // The image then takes exactly these pixel dimensions.
        const auto width = svg->getIntAttribute ("width");
        const auto height = svg->getIntAttribute ("height");
        const auto drawable = juce::Drawable::createFromSVG (*svg);

        if (drawable == nullptr || width < 1 || height < 1)
        {
            std::cerr << "RenderArtwork: " << svgFile.getFullPathName() << " has no drawing or no pixel size\n";
            return false;
        }

        // The true argument clears the image to transparent, so pixels the drawing leaves
        // untouched stay see-through in the PNG.
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

        {
            // The Graphics lives only in this block, so its drawing is finished before the image
            // is written.
            juce::Graphics g (image);
            // Drawn at full opacity in the SVG's own coordinates, with no scaling to width and
            // height.
            drawable->draw (g, 1.0f);
        }

        const auto target = outputFolder.getChildFile (svgFile.getFileNameWithoutExtension() + ".png");
        // FileOutputStream appends to an existing file, so without this a rerun would write the
        // new PNG after the old one's bytes.
        target.deleteFile();
        juce::FileOutputStream stream (target);
        juce::PNGImageFormat png;

        if (stream.failedToOpen() || ! png.writeImageToStream (image, stream))
        {
            std::cerr << "RenderArtwork: could not write " << target.getFullPathName() << "\n";
            return false;
        }

        return true;
    }
}

int main (int argc, char** argv)
{
    // Needs an output folder and at least one SVG. Exit code 2 marks a usage error; 1 marks a
    // failed folder or render.
    if (argc < 3)
    {
        std::cerr << "usage: RenderArtwork <output folder> <file.svg>...\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    // Relative arguments are resolved against the working directory, both here and for each SVG
    // below.
    const juce::File outputFolder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // Succeeds as well when the folder already exists.
    if (! outputFolder.createDirectory())
    {
        std::cerr << "RenderArtwork: cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    // Stops at the first SVG that fails. PNGs already written by earlier iterations stay on disk.
    for (int i = 2; i < argc; ++i)
        if (! render (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]), outputFolder))
            return 1;

    return 0;
}
