// The command-line options of kvctl, after parsing.
#ifndef KV_KVCTL_OPTIONS_H_
#define KV_KVCTL_OPTIONS_H_

#include <chrono>
#include <string>
#include <vector>

namespace kv::kvctl {

inline constexpr const char* kVersion = "5.10.0";
// The tool identifier, also sent as the HTTP User-Agent.
inline constexpr const char* kToolIdentifier = "kelvane.kvctl/5.10.0";

// Measured from the moment a request is sent; covers sending it and
// waiting for its reply. Every request, and every resend, gets its own.
inline constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(5);

struct Options {
  bool help = false;                      // -help, -h
  bool version = false;                   // -version, -v
  std::string url;                        // -url, -u
  bool verbose = false;                   // -verbose
  std::string netrc;                      // -netrc
  bool legal = false;                     // -legal
  bool browse = false;                    // -browse
  std::string format = "plist";           // -format
  bool authenticate_on_connect = false;   // -authenticate-on-connect
  std::string client_certificate;         // -client-certificate
  std::string client_key;                 // -client-key
  std::string debug;                      // -debug
  std::string to_file_configuration;      // -to-file-configuration, -file-configuration
  std::string from_file_configuration;    // -from-file-configuration
  bool as_file_configuration = false;     // -as-file-configuration
  bool cert_create = false;               // -cert-create
  bool sun_trigger = false;               // -sun-trigger

  std::vector<std::string> arguments;     // the request notation after the options

  // Not an option: the deadline of each request (the test programs'
  // stand-in for kvctl shortens it).
  std::chrono::milliseconds request_timeout = requestTimeout;
};

}  // namespace kv::kvctl

#endif  // KV_KVCTL_OPTIONS_H_
