/*
 * Creates the error on the first call and returns that same object afterwards.
 */
#include "net/dns_sd/dns_sd.h"

namespace kv::net::dns_sd {

const Error& ErrNotSupported() {
  static const Error error("local service discovery is not supported on this device");
  return error;
}

}  // namespace kv::net::dns_sd
