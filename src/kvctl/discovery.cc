#include "kvctl/discovery.h"

#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/logger.h"
#include "kvctl/output.h"
#include "net/dns_sd/dns_sd.h"
#include "net/mdns/mdns.h"
#include "queue/deadline.h"
#include "queue/queue.h"

namespace kv::kvctl {
namespace {

}  // namespace

Result<void> RunBrowse(std::FILE* out) {
  const auto deadline = queue::Deadline::After(browseTimeout);
  // One printer takes the names in the order they come; the mode ends once
  // it has written every name it took. After a failed write it takes the
  // rest without writing, and the mode fails with the first failure.
  queue::Queue<std::string> names(0);
  Result<void> printed;  // the printer's own until it is joined
  std::thread printer([&names, &printed, out] {
    while (auto name = names.Take()) {
      if (printed) printed = WriteOutput(out, "dnssd://" + *name + "\n");
    }
  });
  auto browsed = net::mdns::BrowseServices(deadline, "", kServiceType, names);
  names.Close();
  printer.join();
  if (!browsed) return Fail(Wrap("invalid: ", browsed.error()));
  if (!printed) return Fail(printed.error());
  return {};
}

Result<std::string> DiscoverLocalAddress() {
  log::Print("no notify port, using service discovery (dns_sd)");
  // There is no local lookup on this system to give localDiscoveryTimeout to.
  return Fail(Wrap("local service unavailable: ", net::dns_sd::ErrNotSupported()));
}

std::pair<std::string, std::string> SplitServiceHost(const std::string& host_part) {
  const std::string host = ascii::ToLower(host_part);
  if (host.empty() || host.back() != '.') return {host, "local."};
  const std::string name = host.substr(0, host.size() - 1);
  const auto last = name.rfind('.');
  if (last == std::string::npos) return {host, "local."};  // one label: kept with its dot
  return {name.substr(0, last), name.substr(last + 1)};
}

Result<std::string> ResolveServiceAddress(const ConnectionURL& url) {
  const auto [host, domain] = SplitServiceHost(url.host);
  const auto deadline = queue::Deadline::After(resolveTimeout);
  auto addresses = net::mdns::ResolveService(deadline, kServiceType, host, domain);
  if (!addresses) return Fail(Wrap("network service unavailable: ", addresses.error()));
  if (addresses->empty()) {
    return Fail("network service unavailable: no usable address for " + net::mdns::TargetName(host, domain) +
                " (only loopback or link-local ones)");
  }
  return addresses->front().String();
}

}  // namespace kv::kvctl
