#include "Platform/Secrets/KeyStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Log.h"

namespace ondrel {
namespace {

constexpr const char* kAttribute = "application";
constexpr const char* kValue = "app.ondrel.Ondrel";

SecretSchema schemaFor(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Logs the failure's text, never the secret.
void heard(const char* what, GError* error) {
  if (!error) return;
  logNotice("Key store: {}: {}", what, error->message ? error->message : "failed");
  g_error_free(error);
}

}  // namespace

KeyStore::KeyStore(std::string schema, std::string label, std::filesystem::path fallback, bool service)
    : schema_(std::move(schema)), label_(std::move(label)), fallback_(std::move(fallback)), service_(service) {}

bool KeyStore::serviceReachable() const {
  // Without a session bus there is no Secret Service; asking would start one of D-Bus's own.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!service_ || !bus || !*bus) return false;
  // Only an unlocked default collection: anything else would make the service ask the user
  // (a prompt that blocks the caller until someone answers it).
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  heard("service", error);
  if (!service) return false;
  error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  heard("default collection", error);
  bool usable = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return usable;
}

std::optional<std::string> KeyStore::read() const {
  if (serviceReachable()) {
    SecretSchema schema = schemaFor(schema_);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, kAttribute, kValue, nullptr);
    heard("lookup", error);
    if (secret) {
      std::string out(secret);
      secret_password_free(secret);
      return out;
    }
  }
  std::ifstream in(fallback_, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return std::nullopt;
  return text.str();
}

void KeyStore::store(const std::string& secret) const {
  if (serviceReachable()) {
    SecretSchema schema = schemaFor(schema_);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(),
                                                 nullptr, &error, kAttribute, kValue, nullptr);
    heard("store", error);
    if (stored) {
      std::error_code ignored;
      std::filesystem::remove(fallback_, ignored);
      return;
    }
  }
  std::filesystem::path folder = fallback_.parent_path();
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  writeFileAtomically(fallback_, secret, AtomicWriteOptions{0600, {}});
  ::chmod(fallback_.c_str(), 0600);
}

void KeyStore::remove() const {
  if (serviceReachable()) {
    SecretSchema schema = schemaFor(schema_);
    GError* error = nullptr;
    secret_password_clear_sync(&schema, nullptr, &error, kAttribute, kValue, nullptr);
    heard("clear", error);
  }
  std::error_code ignored;
  std::filesystem::remove(fallback_, ignored);
}

}  // namespace ondrel
