#pragma once

#include <string>

namespace vocaro {

// Names the calling thread for debuggers and process listings. Linux keeps only the first 15
// characters, so "vo-capture-prospect" shows as "vo-capture-pros".
void set_current_thread_name(const std::string& name);

}  // namespace vocaro
