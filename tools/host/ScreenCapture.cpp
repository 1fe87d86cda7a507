/*
 * Copies part of the X root window into a JUCE image, measures how much an image varies in
 * brightness, and looks for a window manager's mark on the root window. The capture and the check
 * each hold a connection that closes when the call's scope ends, on early returns too. The
 * measurement works on the image alone and needs no display.
 */
#include "ScreenCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

namespace
{
/** One connection to the display for one call. */
struct DisplayConnection
{
    DisplayConnection() : display (XOpenDisplay (nullptr)) {}
    ~DisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* const display;
};

int lowestBit (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Shifts the masked bits down and scales them to 0 to 255, whatever the width of the field. With
// mask 0xF800, a field value of 16 out of 31 gives 16 * 255 / 31 = 131. An empty mask has to
// return first, as its maximum of 0 would divide by zero.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const auto value = (pixel & mask) >> lowestBit (mask);
    const auto maximum = mask >> lowestBit (mask);
    return (juce::uint8) (value * 255 / maximum);
}
} // namespace

std::optional<juce::Image> ScreenCapture::grab (juce::Rectangle<int> area)
{
    const DisplayConnection connection;
    if (connection.display == nullptr)
        return std::nullopt;

    auto* display = connection.display;
    const auto root = DefaultRootWindow (display);
    XWindowAttributes rootAttributes;
    if (XGetWindowAttributes (display, root, &rootAttributes) == 0)
        return std::nullopt;

    // XGetImage fails for a root area that reaches off the screen, so the area is clipped and the
    // image can be smaller than asked: x -10 with width 100 becomes x 0 with width 90.
    area = area.getIntersection ({ rootAttributes.width, rootAttributes.height });
    if (area.isEmpty())
        return std::nullopt;

    auto* ximage = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(),
                              AllPlanes, ZPixmap);
    if (ximage == nullptr)
        return std::nullopt;

    // Left uncleared, since the loops below write every pixel.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (ximage, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (pixel, ximage->red_mask), channel (pixel, ximage->green_mask),
                                                           channel (pixel, ximage->blue_mask)));
            }
    }

    XDestroyImage (ximage);
    return image;
}

double ScreenCapture::luminanceDeviation (const juce::Image& image)
{
    if (! image.isValid())
        return 0.0;

    double sum = 0.0, sumSquares = 0.0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // The weights add up to 1, so luminance keeps the channels' range.
            const auto luminance = 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
            sum += luminance;
            sumSquares += luminance * luminance;
        }

    const auto count = (double) image.getWidth() * image.getHeight();
    const auto mean = sum / count;
    // Mean square minus squared mean: half black, half white gives 32512.5 - 16256.25, whose root
    // is 127.5. Rounding can push a flat image just below 0, which would make the root NaN.
    return std::sqrt (juce::jmax (0.0, sumSquares / count - mean * mean));
}

bool ScreenCapture::hasWindowManager()
{
    const DisplayConnection connection;
    if (connection.display == nullptr)
        return false;

    auto* display = connection.display;
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;

    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto status = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW,
                                            &type, &format, &items, &remaining, &data);
    // A missing property also returns Success, but with type None and no items, so the status
    // alone proves nothing.
    const bool found = status == Success && type == XA_WINDOW && items == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}
