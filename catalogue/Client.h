#pragma once

#include "catalogue/Records.h"

namespace t3k
{
/** The one process-wide client of the TONE3000 service. */
class Client
{
public:
    /** The download folder "TONE3000" in the program's data folder; only named, not created.
        Any thread. */
    static juce::File cacheFolder();
};
} // namespace t3k
