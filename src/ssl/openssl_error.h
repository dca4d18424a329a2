// The text of the errors OpenSSL reports.
#ifndef KV_SSL_OPENSSL_ERROR_H_
#define KV_SSL_OPENSSL_ERROR_H_

#include <string>
#include <string_view>

namespace kv::ssl {

// The text of the errors OpenSSL has queued on this thread (empties the
// queue), joined with "; ", or fallback when there are none.
std::string OpenSSLErrorText(std::string_view fallback);

}  // namespace kv::ssl

#endif  // KV_SSL_OPENSSL_ERROR_H_
