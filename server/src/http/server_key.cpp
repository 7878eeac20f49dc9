// SHA-256 of the server key (OpenSSL's libcrypto, which httplib links already) and the cookie
// reading of the perimeter; see server_key.h.
#include "http/server_key.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tlv::server {

std::string hash_server_key(std::string_view key) {
  const std::string input = std::string(key) + "_quorex";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On success `length` holds the digest's 32 bytes, so the result has 64 characters; the array is
  // sized for the largest digest the library has.
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0x3f becomes "3", then "f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered without leaving the loop, so the time does not tell where the first
    // mismatch lies.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string find_cookie(const std::string& cookie_header, std::string_view name) {
  std::string_view rest = cookie_header;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Only the first '=' splits the pair: "a=b=c" gives the name "a" and the value "b=c".
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // Must come before the step below: npos + 1 wraps to 0, so `rest` would never shrink and the
    // loop would not end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace tlv::server
