#include "tallowcreek_desktop_lib/desk/keyring.hpp"

#include <libsecret/secret.h>

namespace tallowcreek_desktop_lib::desk {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "org.tallowcreek.desktop.ComputerKey",
        SECRET_SCHEMA_NONE,
        {
            {"base", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// True when a Secret Service runs and its default collection is there and unlocked.
bool ready() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    bool usable = collection != nullptr && !secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    g_object_unref(service);
    return usable;
}

class SecretServiceKeyring final : public Keyring {
public:
    bool store(const Link& link) override {
        if (!ready()) return false;
        GError* error = nullptr;
        std::string label = "MIRELAN computer key for " + link.base;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     link.key.c_str(), nullptr, &error, "base", link.base.c_str(),
                                                     "id", link.id.c_str(), nullptr);
        g_clear_error(&error);
        return stored;
    }

    std::optional<std::string> find(const Link& link) override {
        GError* error = nullptr;
        gchar* key = secret_password_lookup_sync(schema(), nullptr, &error, "base", link.base.c_str(), "id",
                                                 link.id.c_str(), nullptr);
        g_clear_error(&error);
        if (!key) return std::nullopt;
        std::string out = key;
        secret_password_free(key);
        return out;
    }

    void remove(const Link& link) override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "base", link.base.c_str(), "id", link.id.c_str(),
                                   nullptr);
        g_clear_error(&error);
    }
};

}  // namespace

std::shared_ptr<Keyring> secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace tallowcreek_desktop_lib::desk
