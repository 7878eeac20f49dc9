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

}  // namespace tlv::server::index
