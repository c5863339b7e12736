/*
 * Places the client's cache in a TONE3000 folder beside the settings file.
 */
#include "catalogue/Client.h"

#include "app/AppSettings.h"

namespace t3k
{
juce::File Client::cacheFolder()
{
    return tq::appSettingsOptions().getDefaultFile().getParentDirectory().getChildFile("TONE3000");
}
} // namespace t3k
