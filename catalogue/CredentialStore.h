#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace t3k
{
/** Where the sign-in tokens are kept between runs: one secret text (a line of JSON). The
    secret never goes to the settings file, the log or standard error. Calls may block
    briefly (a message to the keyring service); pool or message thread. */
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /** Replaces the stored secret. False when nothing could be stored (no keyring, or a
        locked one). */
    virtual bool store(const juce::String& secret) = 0;

    /** The stored secret, empty when none is stored or the store cannot be reached. */
    virtual juce::String lookup() = 0;

    /** Deletes the stored secret; nothing happens when none is stored. */
    virtual void clear() = 0;

    /** The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. */
    static std::unique_ptr<CredentialStore> secretService();
};
} // namespace t3k
