// Settings of the C library's allocator for a long-running server with many threads. main()
// calls limit_allocator_arenas() before it starts any thread.
#pragma once

namespace tlv::server {

//! Caps the allocator's per-thread arenas at about one per core. By default glibc gives up to
//! eight per core to the busiest threads and keeps each arena's freed memory for its thread,
//! so 64 HTTP workers that each ran an index query hold gigabytes that are never used again.
//! One per core leaves the update's reading threads an arena each.
void limit_allocator_arenas();

}  // namespace tlv::server
