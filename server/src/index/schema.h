// The index database's schema and its migrations, driven by PRAGMA user_version. Called once
// by ImageIndex when it opens the database.
#pragma once

#include "index/database.h"

namespace tlv::server::index {

//! The schema version this build writes.
inline constexpr int kSchemaVersion = 1;

//! Brings the database to kSchemaVersion in one transaction. Throws SqlError when the file is
//! of a newer version (written by a later Tolvane) or a migration fails.
void migrate(Database& db);

//! Brings the trigram index up to date with the pictures written since the last call. Every
//! writer calls it before it commits (PictureStore::flush does); a missed call is caught up by
//! the next one, and at every open.
void flush_text_index(Database& db);

}  // namespace tlv::server::index
