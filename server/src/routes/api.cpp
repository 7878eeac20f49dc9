// The request helpers of api.h that every endpoint group uses to read its input: the JSON body,
// its typed members and the query parameters, each failing with a 400 a user can act on.
#include "routes/api.h"

#include <tlv/text.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "common/guarded_open.h"
#include "common/name_bytes.h"

namespace tlv::server {

namespace {

// Bodies are objects of paths and lists of texts, two or three levels deep. A deeper document
// is refused at once: parsing 16 MiB of brackets would cost far more memory than the body.
constexpr int kMaxJsonDepth = 32;

nlohmann::json with_name_text(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (is_valid_utf8_name(s)) return value;
    std::string out;
    append_name_text(out, s);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(with_name_text(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      std::string name;
      append_name_text(name, key);
      out[name] = with_name_text(item);
    }
    return out;
  }
  return value;
}

}  // namespace

bool is_json_content_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  constexpr std::string_view kJson = "application/json";
  return tlv::equals_ignoring_ascii_case(type, kJson);
}

nlohmann::json json_body(const httplib::Request& req) {
  if (!is_json_content_type(req.get_header_value("Content-Type"))) {
    throw unsupported_type("The request body must be JSON (Content-Type: application/json).");
  }
  // A name given twice in one object is refused: which of the two counts would otherwise depend
  // on the parser, and a check could read one while the operation uses the other.
  std::vector<std::set<std::string>> keys;
  std::string repeated;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (depth > kMaxJsonDepth) {
      throw bad_request("The request body is nested more than " + std::to_string(kMaxJsonDepth) +
                        " levels deep.");
    }
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end && !keys.empty()) keys.pop_back();
    if (event == Event::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  nlohmann::json body = nlohmann::json::parse(req.body, watch, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw bad_request("The request body is not valid JSON.");
  if (!repeated.empty()) {
    throw bad_request("The request body gives the field '" + repeated + "' more than once.");
  }
  if (!body.is_object()) throw bad_request("The request body must be a JSON object.");
  return body;
}

std::string require_string(const nlohmann::json& body, const char* field) {
  auto it = body.find(field);
  if (it == body.end()) throw bad_request(std::string("The field '") + field + "' is missing.");
  if (!it->is_string()) throw bad_request(std::string("The field '") + field + "' must be a text.");
  return it->get<std::string>();
}

std::vector<std::string> require_string_list(const nlohmann::json& body, const char* field) {
  auto it = body.find(field);
  if (it == body.end()) throw bad_request(std::string("The field '") + field + "' is missing.");
  const std::string must = std::string("The field '") + field + "' must be a list of texts.";
  if (!it->is_array()) throw bad_request(must);
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) throw bad_request(must);
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool optional_bool(const nlohmann::json& body, const char* field, bool fallback) {
  auto it = body.find(field);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    throw bad_request(std::string("The field '") + field + "' must be true or false.");
  }
  return it->get<bool>();
}

std::string require_param(const httplib::Request& req, const char* name) {
  std::string value = req.get_param_value(name);
  if (value.empty()) {
    throw bad_request(std::string("The query parameter '") + name + "' is missing.");
  }
  if (req.get_param_value_count(name) > 1) {
    throw bad_request(std::string("The query parameter '") + name + "' is given more than once.");
  }
  return value;
}

void send_json(httplib::Response& res, const nlohmann::json& value, int status) {
  res.status = status;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::type_error&) {
    // A text from the disk (a file name, metadata) that is not UTF-8: its bytes in the form of
    // common/name_bytes.h, which paths sent back are read in.
    text = with_name_text(value).dump();
  }
  res.set_content(text, "application/json");
}

void send_error(httplib::Response& res, int status, const nlohmann::json& detail) {
  send_json(res, nlohmann::json{{"detail", detail}}, status);
}

void refuse_own_files(const std::vector<std::filesystem::path>& paths) {
  if (const auto found = find_own_file_among(paths)) {
    throw forbidden(found->root.generic_string() + " holds or is one of Tolvane's own files (" +
                    found->own.generic_string() +
                    "); it cannot be moved, copied, deleted or zipped.");
  }
}

}  // namespace tlv::server
