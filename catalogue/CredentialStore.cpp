/*
 * Keeps one secret text in the desktop keyring through libsecret's blocking calls. Storing,
 * looking up and clearing all pass the same schema and attribute pair, so they meet on a single
 * item; changing either could leave an already stored secret unfound. The class holds no state
 * between calls.
 */
#include "catalogue/CredentialStore.h"

#include <libsecret/secret.h>

namespace t3k
{
namespace
{
const SecretSchema* schema()
{
    // Static, because callers get a pointer to it; the entry with the null name ends the attribute
    // list.
    static const SecretSchema s = { "de.morvelwerk.Tonquader.TONE3000",
                                    SECRET_SCHEMA_NONE,
                                    { { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                      { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
                                    0,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr };
    return &s;
}

// One item holds the whole sign-in; the attribute only tells it apart from other items.
constexpr const char* account = "tokens";

class SecretServiceStore final : public CredentialStore
{
public:
    bool store(const juce::String& secret) override
    {
        GError* error = nullptr;
        // An item with the same attributes is updated, so a second store replaces the first
        // secret.
        const gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "NAM Tonquader: TONE3000",
                                       secret.toRawUTF8(), nullptr, &error, "account", account, nullptr);
        if (error != nullptr)
            g_error_free(error);
        return ok != 0;
    }

    juce::String lookup() override
    {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "account", account, nullptr);
        if (error != nullptr)
            g_error_free(error);
        // Null means no match or a failed call; both become an empty string.
        if (found == nullptr)
            return {};
        // Copied before the release, since the buffer must go back through libsecret's own free
        // function.
        const auto text = juce::String::fromUTF8(found);
        secret_password_free(found);
        return text;
    }

    void clear() override
    {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "account", account, nullptr);
        if (error != nullptr)
            g_error_free(error);
    }
};
} // namespace

std::unique_ptr<CredentialStore> CredentialStore::secretService()
{
    return std::make_unique<SecretServiceStore>();
}
} // namespace t3k
