#ifndef VORNIX_PLATFORM_POSIX_OPENSSL_CONTEXT_H_
#define VORNIX_PLATFORM_POSIX_OPENSSL_CONTEXT_H_

// The one OpenSSL library context that the layer's hashing and RSA code use. Internal to the
// POSIX backend.

#include <openssl/types.h>

namespace vornix::platform {

// A library context of the layer's own with OpenSSL's built-in default provider and nothing
// else. No configuration file is ever read and no environment setting (OPENSSL_CONF, default
// properties, other providers) can steer which algorithms the bootstrap and its tools get: every
// program that links the layer judges signatures alike. Null when it could not be made; every
// call that needs it then fails.
OSSL_LIB_CTX* CryptoContext();

}  // namespace vornix::platform

#endif  // VORNIX_PLATFORM_POSIX_OPENSSL_CONTEXT_H_
