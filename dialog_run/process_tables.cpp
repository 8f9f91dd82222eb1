// The tables of the dialog's process: every search of the dialog works on these.
#include "dialog_run/dialog_run.h"

namespace dupfinder {

FileTable CollectedFiles;
MatchKeyTable MatchKeys;

SearchTables ProcessTables() { return SearchTables{CollectedFiles, MatchKeys}; }

}  // namespace dupfinder
