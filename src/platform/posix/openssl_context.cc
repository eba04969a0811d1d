// The layer's one OpenSSL library context, with the default provider and no configuration read.
#include "platform/posix/openssl_context.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace vornix::platform {
namespace {

class Context {
 public:
  Context() {
    // Taken before any other OpenSSL call, so that the library's own default context never
    // loads the system's configuration either.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return;
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr) return;
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(context, "default");
    if (provider == nullptr) {
      OSSL_LIB_CTX_free(context);
      return;
    }
    context_ = context;
    provider_ = provider;
  }
  ~Context() {
    if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
    OSSL_LIB_CTX_free(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  OSSL_LIB_CTX* get() const { return context_; }

 private:
  OSSL_LIB_CTX* context_ = nullptr;
  OSSL_PROVIDER* provider_ = nullptr;
};

}  // namespace

OSSL_LIB_CTX* CryptoContext() {
  static Context context;
  return context.get();
}

}  // namespace vornix::platform
