// The SQL of one search as the searches in queries.cpp build it: what it reads from, its
// conditions and their parameters, numbered in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

//! Every picture, walked in page order through the index by time.
inline constexpr std::string_view kAllPictures = "image i";

using QueryParam = std::variant<std::int64_t, std::string>;

struct Query {
  std::string from{kAllPictures};
  std::vector<std::string> where;
  std::vector<QueryParam> params;

  //! Adds a parameter and returns its reference ("?N") for the SQL text.
  std::string next(QueryParam p) {
    params.push_back(std::move(p));
    std::string ref = "?";
    ref += std::to_string(params.size());
    return ref;
  }

  //! " WHERE a AND b ..." of the conditions, empty when there are none.
  std::string where_sql() const {
    std::string sql;
    for (std::size_t k = 0; k < where.size(); ++k) sql += (k ? " AND " : " WHERE ") + where[k];
    return sql;
  }

  void bind_to(Statement& st) const {
    for (std::size_t k = 0; k < params.size(); ++k) {
      int n = static_cast<int>(k + 1);
      std::visit([&](const auto& v) { st.bind(n, v); }, params[k]);
    }
  }
};

//! A check in C++ on a picture's name and generation text that SQL cannot make (a regular
//! expression, Unicode case folding).
using Keep = std::function<bool(std::string_view name, std::string_view exif)>;
//! Makes a Keep for one thread: each thread of a walk checks with its own (a compiled regular
//! expression shares its cache between the threads that use it, behind a lock).
using KeepMaker = std::function<Keep()>;

}  // namespace tlv::server::index
