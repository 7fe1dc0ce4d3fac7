#pragma once
// The pictures a capture has put in place under "captures" and not yet indexed. The start-up
// reconciliation leaves them to their capture, which indexes them itself once the catalog lock
// is free again: adopted meanwhile, each would be indexed twice.

#include <filesystem>

namespace kestrova {

// Just before the capture's file is put in place at `file`.
void begin_capture_in_flight(const std::filesystem::path& file);
// Once the capture is indexed, or its file did not go in place there after all.
void end_capture_in_flight(const std::filesystem::path& file);

bool capture_in_flight(const std::filesystem::path& file);

}  // namespace kestrova
