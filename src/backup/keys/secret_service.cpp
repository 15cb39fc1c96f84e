#include "backup/keys/secret_service.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <memory>
#include <utility>

#include "base/utf8.hpp"

namespace quillstow::secret_service {

namespace {

using Failure = std::unexpected<KeyStoreFailureReason>;

// The one client of the process. A setup that failed stays failed: retrying on every call
// would make each backup command wait for the session bus again.
SecretService* client() {
  static SecretService* const service = [] {
    GError* error = nullptr;
    SecretService* s =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    return s;
  }();
  return service;
}

const SecretSchema* schema() {
  // Matching ignores the schema name, so items written by other tools under the same two
  // attributes are found too.
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.ferncroft.quillstow.backup-passphrase";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& o) noexcept : items(std::exchange(o.items, nullptr)) {}
  ItemList& operator=(ItemList&& o) noexcept {
    std::swap(items, o.items);
    return *this;
  }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
  std::size_t size() const { return g_list_length(items); }
  SecretItem* first() const { return SECRET_ITEM(items->data); }
};

KeyStoreFailureReason classify(GError* error) {
  KeyStoreFailureReason reason = KeyStoreFailureReason::BackendError;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
    reason = KeyStoreFailureReason::BackendLocked;
  // A locked collection that could only be opened through a prompt nobody answered.
  else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    reason = KeyStoreFailureReason::BackendLocked;
  else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
    reason = KeyStoreFailureReason::BackendRefused;
  g_error_free(error);
  return reason;
}

// The item's address. The bus carries only UTF-8 text without NUL bytes; an account that is
// not such text cannot address an item.
std::expected<Attributes, KeyStoreFailureReason> item_handle(std::string_view account) {
  if (account.empty() || !utf8::is_valid(account) || account.find('\0') != std::string_view::npos)
    return Failure(KeyStoreFailureReason::BackendRefused);
  Attributes attrs(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attrs.get(), g_strdup("service"), g_strndup(kServiceName.data(), kServiceName.size()));
  g_hash_table_insert(attrs.get(), g_strdup("username"), g_strndup(account.data(), account.size()));
  return attrs;
}

// The items at the address, locked or not, without their secrets (unless asked) and without
// any prompt.
std::expected<ItemList, KeyStoreFailureReason> search(SecretService* svc, GHashTable* attrs,
                                                      bool load_secrets) {
  GError* error = nullptr;
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  ItemList list;
  list.items = secret_service_search_sync(svc, schema(), attrs, static_cast<SecretSearchFlags>(flags),
                                          nullptr, &error);
  if (error) return Failure(classify(error));
  return list;
}

// What an item operation works on: the client, the item's address and what matches it.
struct Located {
  SecretService* service = nullptr;
  Attributes attrs;
  ItemList matches;
  SecretItem* item = nullptr;  // the single unlocked match, or null when nothing matches
};

// Client setup, item address and search, as every item operation begins. Several matches are
// ambiguous; a single locked one cannot be used without a prompt.
std::expected<Located, KeyStoreFailureReason> locate(std::string_view account, bool load_secret) {
  Located at;
  at.service = client();
  if (!at.service) return Failure(KeyStoreFailureReason::NoBackend);
  auto attrs = item_handle(account);
  if (!attrs) return Failure(attrs.error());
  at.attrs = std::move(*attrs);
  auto list = search(at.service, at.attrs.get(), load_secret);
  if (!list) return Failure(list.error());
  at.matches = std::move(*list);
  if (at.matches.size() > 1) return Failure(KeyStoreFailureReason::BackendError);
  if (at.matches.size() == 1) {
    if (secret_item_get_locked(at.matches.first())) return Failure(KeyStoreFailureReason::BackendLocked);
    at.item = at.matches.first();
  }
  return at;
}

}  // namespace

Status prepare(std::string_view account) {
  if (!client()) return Failure(KeyStoreFailureReason::NoBackend);
  if (auto attrs = item_handle(account); !attrs) return Failure(attrs.error());
  return {};
}

std::expected<std::optional<SecretBytes>, KeyStoreFailureReason> read_item(std::string_view account) {
  auto at = locate(account, true);
  if (!at) return Failure(at.error());
  if (!at->item) return std::nullopt;
  SecretValue* value = secret_item_get_secret(at->item);
  if (!value) return Failure(KeyStoreFailureReason::BackendError);
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  SecretBytes out(std::string_view(data, len));
  // The client's copy is ours to clear before the value goes.
  sodium_memzero(const_cast<gchar*>(data), len);
  secret_value_unref(value);
  return out;
}

Status write_item(std::string_view account, std::string_view secret) {
  auto at = locate(account, false);
  if (!at) return Failure(at.error());
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = "QuillStow backup: " + std::string(account);
  GError* error = nullptr;
  secret_service_store_sync(at->service, schema(), at->attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                            value, nullptr, &error);
  secret_value_unref(value);
  if (error) return Failure(classify(error));
  return {};
}

Status delete_item(std::string_view account) {
  auto at = locate(account, false);
  if (!at) return Failure(at.error());
  if (!at->item) return {};
  GError* error = nullptr;
  secret_item_delete_sync(at->item, nullptr, &error);
  if (error) return Failure(classify(error));
  return {};
}

}  // namespace quillstow::secret_service
