// The walk of every picture that a check in C++ must look at one by one (a regular expression
// with no string that the trigram index could look up), on several read connections at once.
//
// The ids are cut into blocks dealt to the threads in turn; each thread walks the pictures of
// its blocks newest first through the index by time, and the matches go into one shared list
// of the newest `limit` keys. Once that list is full, a thread whose walk has passed below its
// oldest key stops: nothing after it can enter the page. A page is thus the same whatever the
// number of threads, and a common match stops every walk early. A short walk on one thread
// comes first, so a page that fills at once costs no threads at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "index/index_state.h"
#include "index/paging.h"
#include "index/search_query.h"

namespace tlv::server::index {

//! The threads a walk uses when the caller does not choose: the machine's cores, at most 8.
int default_walk_threads();

//! The keys of the first `limit` pictures of `q` (whose `from` is kAllPictures) after `after`
//! that a check from `keep` accepts, newest first; fewer when there are no more.
std::vector<PageKey> walk_keys(ImageIndex::State& s, const Query& q,
                               const std::optional<PageKey>& after, const KeepMaker& keep,
                               std::size_t limit, int threads);

//! The keys walk_keys() finds when the pictures the walk on the calling thread looks at first
//! settle the page (they hold `limit` matches, or are all there are); else nullopt.
std::optional<std::vector<PageKey>> walk_first_rows(ImageIndex::State& s, const Query& q,
                                                    const std::optional<PageKey>& after,
                                                    const KeepMaker& keep, std::size_t limit);

//! As walk_keys(), over the pictures of `ids` alone (an index's candidates, in ascending
//! order): a share of them on each thread, every one checked.
std::vector<PageKey> check_candidates(ImageIndex::State& s, const Query& q,
                                      const std::vector<std::int64_t>& ids,
                                      const std::optional<PageKey>& after, const KeepMaker& keep,
                                      std::size_t limit, int threads);

//! How many pictures of `ids` (and of `q`, from kAllPictures) a check from `keep` accepts.
std::int64_t count_candidates(ImageIndex::State& s, const Query& q,
                              const std::vector<std::int64_t>& ids, const KeepMaker& keep,
                              int threads);

//! How many pictures of `q` (from kAllPictures) a check from `keep` accepts.
std::int64_t walk_count(ImageIndex::State& s, const Query& q, const KeepMaker& keep, int threads);

}  // namespace tlv::server::index
