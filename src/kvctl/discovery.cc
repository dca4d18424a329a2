#include "kvctl/discovery.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/logger.h"
#include "base/visible_text.h"
#include "kvctl/output.h"
#include "net/dns_sd/dns_sd.h"
#include "net/mdns/avahi_browser.h"
#include "net/mdns/mdns.h"
#include "plist/value.h"
#include "queue/deadline.h"
#include "queue/queue.h"

namespace kv::kvctl {
namespace {

using Clock = std::chrono::steady_clock;

// A time span as the progress lines give it: "30s", "1.2s".
std::string Seconds(Clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  char text[32];
  std::snprintf(text, sizeof text, s == static_cast<double>(static_cast<long long>(s)) ? "%.0fs" : "%.1fs", s);
  return text;
}

// An instance as the progress lines name it: host (instance "NAME", port
// N). Both names come from the network: each stays on the line.
std::string Describe(const net::mdns::ServiceEntry& e) {
  return OneLineText(e.host_name) + " (instance " + plist::Quote(e.instance) + ", port " + std::to_string(e.port) +
         ")";
}

}  // namespace

Result<void> RunBrowse(std::FILE* out) {
  net::mdns::AvahiBrowser browser;
  return RunBrowse(out, browser, browseTimeout);
}

Result<void> RunBrowse(std::FILE* out, net::mdns::Browser& browser, std::chrono::milliseconds timeout) {
  const auto start = Clock::now();
  const auto deadline = queue::Deadline::After(timeout);
  log::Print("browsing for", kServiceType, "in local. for", Seconds(timeout));
  std::size_t found = 0;
  const net::mdns::EntrySeen seen = [&](const net::mdns::ServiceEntry& e) {
    ++found;
    log::Print("found", Describe(e), "after", Seconds(Clock::now() - start));
  };
  // One printer takes the names in the order they come; the mode ends once
  // it has written every name it took. After a failed write it takes the
  // rest without writing, and the mode fails with the first failure.
  queue::Queue<std::string> names(0);
  Result<void> printed;  // the printer's own until it is joined
  std::thread printer([&names, &printed, out] {
    while (auto name = names.Take()) {
      if (printed) printed = WriteOutput(out, "dnssd://" + OneLineText(*name) + "\n");
    }
  });
  auto browsed = net::mdns::BrowseServices(browser, deadline, "", kServiceType, names, seen);
  names.Close();
  printer.join();
  if (!browsed) return Fail(Wrap("invalid: ", browsed.error()));
  log::Print("browsing ended after", Seconds(Clock::now() - start) + ":", found, "found");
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
  net::mdns::AvahiBrowser browser;
  return ResolveServiceAddress(url, browser, resolveTimeout);
}

Result<std::string> ResolveServiceAddress(const ConnectionURL& url, net::mdns::Browser& browser,
                                          std::chrono::milliseconds timeout) {
  const auto [host, domain] = SplitServiceHost(url.host);
  const std::string target = net::mdns::TargetName(host, domain);
  const auto start = Clock::now();
  const auto deadline = queue::Deadline::After(timeout);
  // The domain as DNS-SD names it, with its final dot, however the URL
  // wrote it.
  const std::string shown_domain = domain.ends_with('.') ? domain : domain + ".";
  log::Print("waiting up to", Seconds(timeout), "for", kServiceType, "in", shown_domain, "for host", target);
  const net::mdns::EntrySeen seen = [&](const net::mdns::ServiceEntry& e) {
    const bool match = ascii::ToLower(e.host_name) == target;
    log::Print("answer after", Seconds(Clock::now() - start) + ":", Describe(e) + ",",
               match ? "the one asked for" : "not " + target);
  };
  auto addresses = net::mdns::ResolveService(browser, deadline, kServiceType, host, domain, seen);
  if (!addresses && addresses.error().Is(queue::DeadlineExceeded())) {
    log::Print("no answer from", target, "within", Seconds(timeout));
  }
  if (!addresses) return Fail(Wrap("network service unavailable: ", addresses.error()));
  if (addresses->empty()) {
    return Fail("network service unavailable: no usable address for " + net::mdns::TargetName(host, domain) +
                " (only loopback or link-local ones)");
  }
  return addresses->front().String();
}

}  // namespace kv::kvctl
