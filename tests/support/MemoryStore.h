#pragma once
// Sign-in tokens kept in memory instead of the user's keyring.
#include "catalogue/CredentialStore.h"

namespace tq::test
{
class MemoryStore final : public t3k::CredentialStore
{
public:
    bool store(const juce::String& s) override
    {
        secret = s;
        return true;
    }
    juce::String lookup() override { return secret; }
    void clear() override { secret.clear(); }

private:
    juce::String secret;
};
} // namespace tq::test
