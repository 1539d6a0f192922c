// Test support: the durable writer's flushes to disk, replaceable so that a test can make one fail.
#pragma once

namespace zorvek::testing {

// Replaces fsync for the flushes of the backup-file scheme; null restores it.
void set_file_sync(int (*sync)(int fd));

} // namespace zorvek::testing
