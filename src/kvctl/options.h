// The command-line options of kvctl, after parsing.
#ifndef KV_KVCTL_OPTIONS_H_
#define KV_KVCTL_OPTIONS_H_

#include <string>
#include <vector>

namespace kv::kvctl {

inline constexpr const char* kVersion = "5.10.0";
// The tool identifier, also sent as the HTTP User-Agent.
inline constexpr const char* kToolIdentifier = "kelvane.kvctl/5.10.0";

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
};

}  // namespace kv::kvctl

#endif  // KV_KVCTL_OPTIONS_H_
