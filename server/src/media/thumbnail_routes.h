// The /image-thumbnail endpoint group (thumbnail_routes.cpp), listed by http/routes.cpp.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "http/api.h"
#include "resample.h"

namespace tlv::server {

//! GET /image-thumbnail?path=&size=WxH&t=
std::vector<Route> thumbnail_routes();

namespace media {
//! The size text of a thumbnail request: "WxH" with 1 to 4 digits each, each side 1..2048;
//! nothing when it does not match.
std::optional<Size> parse_thumbnail_size(std::string_view text);
}  // namespace media

}  // namespace tlv::server
