// The whole API in one table: each endpoint group contributes its routes here. The dispatcher
// (http/dispatch.cpp) serves this table below /tolvane.
#include "routes/routes.h"

namespace tlv::server {

std::vector<Route> all_routes() {
  std::vector<Route> routes;
  auto add = [&](std::vector<Route> group) {
    for (auto& r : group) routes.push_back(std::move(r));
  };
  add(core_routes());
  add(file_routes());
  add(thumbnail_routes());
  add(index::db_routes());
  add(ops_routes());
  add(job_routes());
  add(job_routes());
  return routes;
}

}  // namespace tlv::server
