#include "Platform/Secrets/KeyStore.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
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

// libsecret, opened on the first use of the Secret Service rather than linked: linked, it and the
// libraries it pulls in (GIO and its own) would load before main() in every run of the player,
// which asks the service only when the phone remote starts serving. The signatures are the
// library's own; the attribute-table forms of the password calls take the one attribute.
struct SecretLibrary {
#define ONDREL_SECRET_FUNCTIONS(X) \
  X(secret_service_get_sync)       \
  X(secret_collection_for_alias_sync) \
  X(secret_collection_get_locked)  \
  X(secret_password_lookupv_sync)  \
  X(secret_password_storev_sync)   \
  X(secret_password_clearv_sync)   \
  X(secret_password_free)          \
  X(g_object_unref)
#define ONDREL_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
  ONDREL_SECRET_FUNCTIONS(ONDREL_SECRET_MEMBER)
#undef ONDREL_SECRET_MEMBER

  // The table, or nullptr (logged once) when the library cannot be loaded: the service then
  // counts as unreachable and the file is used. The handle stays open for the process.
  static const SecretLibrary* get() {
    static const std::optional<SecretLibrary> loaded = []() -> std::optional<SecretLibrary> {
      void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
      if (!library) {
        const char* text = ::dlerror();
        logNotice("Key store: no Secret Service library: {}", text ? text : "cannot be loaded");
        return std::nullopt;
      }
      SecretLibrary table;
      bool complete = true;
#define ONDREL_SECRET_BIND(name)                                                    \
  table.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && table.name;
      ONDREL_SECRET_FUNCTIONS(ONDREL_SECRET_BIND)
#undef ONDREL_SECRET_BIND
      if (!complete) {
        logNotice("Key store: the Secret Service library lacks a function");
        return std::nullopt;
      }
      return table;
    }();
    return loaded ? &*loaded : nullptr;
  }
#undef ONDREL_SECRET_FUNCTIONS
};

// The one attribute every item of the player carries, as the library's attribute table.
class Attributes {
 public:
  Attributes() : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>(kAttribute), const_cast<char*>(kValue));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table() const { return table_; }

 private:
  GHashTable* table_;
};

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
  const SecretLibrary* secret = SecretLibrary::get();
  if (!secret) return false;
  // Only an unlocked default collection: anything else would make the service ask the user
  // (a prompt that blocks the caller until someone answers it).
  GError* error = nullptr;
  SecretService* service = secret->secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  heard("service", error);
  if (!service) return false;
  error = nullptr;
  SecretCollection* collection =
      secret->secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  heard("default collection", error);
  bool usable = collection && !secret->secret_collection_get_locked(collection);
  if (collection) secret->g_object_unref(collection);
  secret->g_object_unref(service);
  return usable;
}

std::optional<std::string> KeyStore::read() const {
  if (serviceReachable()) {
    SecretSchema schema = schemaFor(schema_);
    GError* error = nullptr;
    const SecretLibrary& library = *SecretLibrary::get();
    gchar* secret = library.secret_password_lookupv_sync(&schema, Attributes().table(), nullptr, &error);
    heard("lookup", error);
    if (secret) {
      std::string out(secret);
      library.secret_password_free(secret);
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
    gboolean stored = SecretLibrary::get()->secret_password_storev_sync(
        &schema, Attributes().table(), SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(), nullptr, &error);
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
    SecretLibrary::get()->secret_password_clearv_sync(&schema, Attributes().table(), nullptr, &error);
    heard("clear", error);
  }
  std::error_code ignored;
  std::filesystem::remove(fallback_, ignored);
}

}  // namespace ondrel
