// URI mapping of the relayed API calls (see api_relay.h).
#include "api_relay.h"

#include "bundle_scheme.h"

namespace tlv::host {

namespace {
// The calls relayed, each an exact path under kApiRelayPrefix.
constexpr std::string_view kRelayedPaths[] = {"files"};
}  // namespace

std::optional<std::string> relayed_api_url(std::string_view scheme_uri, std::uint16_t port) {
  std::string_view path = scheme_uri_path(scheme_uri);
  const std::string_view prefix = kApiRelayPrefix;
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  bool relayed = false;
  for (std::string_view p : kRelayedPaths) relayed = relayed || p == path;
  if (!relayed) return std::nullopt;
  std::string_view query;
  if (auto q = scheme_uri.find('?'); q != std::string_view::npos) {
    query = scheme_uri.substr(q);
    query = query.substr(0, query.find('#'));
  }
  std::string url = "http://127.0.0.1:";
  url.append(std::to_string(port)).append("/tolvane/").append(path).append(query);
  return url;
}

}  // namespace tlv::host
