// The server key: the value the TLV_S cookie must carry when TLV_SECRET_KEY is set, and the
// comparison the perimeter (http/perimeter.cpp) makes with it.
#pragma once

#include <string>
#include <string_view>

namespace tlv::server {

//! Lowercase hex SHA-256 of `key` followed by "_quorex": what the UI writes into TLV_S.
std::string hash_server_key(std::string_view key);

//! Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

//! The value of cookie `name` among the request's Cookie headers, or "" when absent.
std::string find_cookie(const std::string& cookie_header, std::string_view name);

}  // namespace tlv::server
