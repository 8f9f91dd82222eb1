// After a search that completed: the entries of files the walk did not
// find are dropped from the file, unless the file is still there as it was
// (a narrower filter, an exclude or a size limit left it out).
#pragma once

#include "engine/cache/cache_file.h"
#include "engine/cache/loaded_entries.h"
#include "engine/cache/table_keys.h"

namespace dupfinder {
class WorkerPool;
}

namespace dupfinder::cache {

// The files it looks at again are looked at on the pool, when given.
void DropWhatTheWalkDidNotFind(CacheFile& file, const TableKeys& keys, const LoadedEntries& loaded,
                               WorkerPool* pool);

}  // namespace dupfinder::cache
