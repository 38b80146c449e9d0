// The files flushed to the disk (fsync) while the notes tests run, by the name each had when it
// was flushed: a file flushed under its temporary name was on the disk before it was renamed.
#pragma once
#include <string>
#include <vector>

namespace notes_test {

// The last component of each name flushed since the last clear, in order.
const std::vector<std::string>& synced_names();
void clear_synced_names();

}  // namespace notes_test
