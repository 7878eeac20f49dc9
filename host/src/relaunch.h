// Starting a fresh instance of the host for the relaunch service. main() calls it after the
// window has closed and the API server has been terminated.
#pragma once

namespace tlv::host {

//! Starts the running executable again with `argv`, the same environment and working
//! directory, without waiting for it. Throws std::runtime_error when it cannot be started.
void start_new_instance(char** argv);

}  // namespace tlv::host
