// The secret store's layer on the Secret Service (libsecret): one item per key with the string attributes
// `service` and `account`.
#include <libsecret/secret.h>

#include "vault/secure_store.hpp"

namespace secure_store {
namespace {

using vault_crypto::err;
using vault_crypto::Result;
using vault_crypto::Status;

// The libsecret calls take C strings, and a string_view does not promise a closing NUL, hence this
// second constant. The assertion below stops the build if the two ever differ.
constexpr const char* kServiceAttr = "app.corvane.desktop";
static_assert(std::string_view(kServiceAttr) == kService);

// Items are matched on service and account alone, as they are named.
const SecretSchema* schema() {
    // Built once, at the first call, and kept for the life of the process, so it is never
    // unreferenced.
    static SecretSchema* s =
        secret_schema_new("app.corvane.desktop", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                          SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

// Takes ownership of a non-null error; the message is copied first because freeing the error frees
// it too.
std::string take_message(GError* error) {
    std::string text = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

// Holds no state of its own. Its calls are synchronous and block the calling thread until the
// service answers.
class SecretServiceBackend final : public Backend {
  public:
    Result<std::optional<SecretText>> get(const std::string& account) override {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kServiceAttr,
                                                                "account", account.c_str(), nullptr);
        // A null value comes back both for a failure and for a missing item, so the error has to
        // be checked first.
        if (error != nullptr) {
            if (value != nullptr) secret_value_unref(value);
            return err(take_message(error));
        }
        if (value == nullptr) return std::optional<SecretText>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Taking the reported length keeps a secret with NUL bytes whole. The copy must come
        // before the unref, since the bytes belong to the value.
        std::optional<SecretText> text(SecretText(std::string_view(bytes, length)));
        secret_value_unref(value);  // libsecret wipes its own copy
        return text;
    }

    Status set(const std::string& account, std::string_view secret) override {
        // An empty view may carry a null pointer, so "" stands in for it. The size is passed
        // explicitly because libsecret would measure the text itself on a negative length.
        SecretValue* value =
            secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The label is only for people looking through their keyring; lookups go by the
        // attributes.
        std::string label = std::string(kService) + ": " + account;
        GError* error = nullptr;
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                          "service", kServiceAttr, "account", account.c_str(), nullptr);
        // Released before the error check so that both outcomes free it.
        secret_value_unref(value);
        if (error != nullptr) return err(take_message(error));
        return vault_crypto::ok_status();
    }

    Status remove(const std::string& account) override {
        GError* error = nullptr;
        // FALSE without an error means there was no such item, which is no failure.
        secret_password_clear_sync(schema(), nullptr, &error, "service", kServiceAttr, "account", account.c_str(),
                                   nullptr);
        if (error != nullptr) return err(take_message(error));
        return vault_crypto::ok_status();
    }
};

}  // namespace

std::shared_ptr<Backend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace secure_store
