// The whole API in one table: each endpoint group contributes its routes here. The dispatcher
// (http/dispatch.cpp) serves this table below /tolvane.
#include "http/routes.h"

#if TLV_HAVE_MEDIA
#include "media/thumbnail_routes.h"
#endif
#if TLV_HAVE_INDEX
#include "index/image_index.h"
#endif
#if TLV_HAVE_OPS
#include "ops/ops_routes.h"
#endif

namespace tlv::server {

std::vector<Route> all_routes() {
  std::vector<Route> routes;
  auto add = [&](std::vector<Route> group) {
    for (auto& r : group) routes.push_back(std::move(r));
  };
  add(core_routes());
  add(file_routes());
#if TLV_HAVE_MEDIA
  add(thumbnail_routes());
#endif
#if TLV_HAVE_INDEX
  add(index::db_routes());
#endif
#if TLV_HAVE_OPS
  add(ops_routes());
#endif
  return routes;
}

}  // namespace tlv::server
