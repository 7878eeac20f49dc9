// URI handling of the asset scheme in front of tlv::serve_bundle_asset (see bundle_scheme.h).
#include "bundle_scheme.h"

#include <iostream>

namespace tlv::host {

std::string_view scheme_uri_path(std::string_view uri) {
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    uri.remove_prefix(scheme_end + 3);
    auto path_start = uri.find_first_of("/?#");
    uri.remove_prefix(path_start == std::string_view::npos ? uri.size() : path_start);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

ServedAsset serve_scheme_uri(const BundleTable& table, std::string_view uri) {
  return serve_bundle_asset(table, scheme_uri_path(uri),
                            [](const std::string& line) { std::cerr << line << std::endl; });
}

}  // namespace tlv::host
