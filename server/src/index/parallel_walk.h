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

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "index/bounded_queue.h"
#include "index/index_state.h"
#include "index/paging.h"
#include "index/search_query.h"

namespace tlv::server::index {

//! Pictures the first walk looks at on the calling thread before any other starts: a match in
//! one picture of a few dozen fills a page within it, in a few milliseconds.
inline constexpr std::int64_t kFirstWalkRows = 4096;

//! The threads a walk uses when the caller does not choose: the machine's cores, at most 8.
int default_walk_threads();

//! The keys of the first `limit` pictures of `q` (whose `from` is kAllPictures) after `after`
//! that a check from `keep` accepts, newest first; fewer when there are no more.
std::vector<PageKey> walk_keys(ImageIndex::State& s, const Query& q,
                               const std::optional<PageKey>& after, const KeepMaker& keep,
                               std::size_t limit, int threads);

//! The keys walk_keys() finds when the kFirstWalkRows pictures the walk on the calling thread
//! looks at first settle the page (they hold `limit` matches, or are all there are); else
//! nullopt. Once `interrupt` is set the walk stops, and what it returns is not to be used.
std::optional<std::vector<PageKey>> walk_first_rows(ImageIndex::State& s, const Query& q,
                                                    const std::optional<PageKey>& after,
                                                    const KeepMaker& keep, std::size_t limit,
                                                    const std::atomic<bool>* interrupt = nullptr);

//! As walk_keys(), over the pictures of `ids` alone (an index's candidates, in ascending
//! order): a share of them on each thread, every one checked.
std::vector<PageKey> check_candidates(ImageIndex::State& s, const Query& q,
                                      const std::vector<std::int64_t>& ids,
                                      const std::optional<PageKey>& after, const KeepMaker& keep,
                                      std::size_t limit, int threads);

//! Candidate ids in batches, handed from the index look-ups that find them to the threads that
//! check them while the look-ups go on.
using CandidateBatches = BoundedQueue<std::vector<std::int64_t>>;

//! As check_candidates(), over the ids of every batch `batches` delivers until its producers
//! are done (each id in one batch only, in any order). Returns nothing once `batches` is
//! closed: its look-up gave up, and the ids delivered so far are not all there are.
std::vector<PageKey> check_fed_candidates(ImageIndex::State& s, const Query& q,
                                          CandidateBatches& batches,
                                          const std::optional<PageKey>& after,
                                          const KeepMaker& keep, std::size_t limit, int threads);

//! As count_candidates(), over the ids `batches` delivers (as check_fed_candidates()); nullopt
//! once `batches` is closed.
std::optional<std::int64_t> count_fed_candidates(ImageIndex::State& s, const Query& q,
                                                 CandidateBatches& batches, const KeepMaker& keep,
                                                 int threads);

//! How many pictures of `ids` (and of `q`, from kAllPictures) a check from `keep` accepts.
std::int64_t count_candidates(ImageIndex::State& s, const Query& q,
                              const std::vector<std::int64_t>& ids, const KeepMaker& keep,
                              int threads);

//! How many pictures of `q` (from kAllPictures) a check from `keep` accepts.
std::int64_t walk_count(ImageIndex::State& s, const Query& q, const KeepMaker& keep, int threads);

}  // namespace tlv::server::index
