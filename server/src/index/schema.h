// The index database's schema and its migrations, driven by PRAGMA user_version. Called once
// by ImageIndex when it opens the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "index/database.h"

namespace tlv::server::index {

//! The schema version this build writes.
inline constexpr int kSchemaVersion = 6;

//! A tag's pictures are kept in the index by tag while it has at most this many (tag.by_tag):
//! above it, walking the pictures newest first fills a page of a query sooner than reading and
//! sorting the tag's pictures would, up to a few million pictures (see match_by_tags).
inline constexpr std::int64_t kRareTagLimit = 5'000;

//! The trigram index is split into this many FTS5 tables, `image_fts_0` .. `image_fts_3`; a
//! picture's text lives in table `id % kTextShards`. The split lets a first update build them
//! on as many threads (FTS5 is single-threaded per table, and its build was most of the time).
inline constexpr int kTextShards = 4;

//! The name of shard `k` of the trigram index.
std::string text_shard(int k);

//! A query of the ids of the pictures whose text is LIKE the parameter `pattern_ref` (such as
//! "?3"), through every shard of the trigram index; each id once, shard after shard.
std::string text_match_sql(std::string_view pattern_ref);

//! Brings the database to kSchemaVersion in one transaction. Throws SqlError when the file is
//! of a newer version (written by a later Tolvane) or a migration fails.
void migrate(Database& db);

//! The schema of an earlier `version` (1 .. kSchemaVersion), without the text catch-up of
//! migrate(): how a test makes the database an earlier build wrote.
void migrate_to(Database& db, int version);

//! Whether the next update must read every picture again (a migration asked for it, since
//! this build reads generation information differently); cleared once an update did.
bool reread_requested(Database& db);
void clear_reread_request(Database& db);

//! Brings the trigram index up to date with the pictures written since the last call. Every
//! writer calls it before it commits (PictureStore::flush does); a missed call is caught up by
//! the next one, and at every open.
void flush_text_index(Database& db);

}  // namespace tlv::server::index
