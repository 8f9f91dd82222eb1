// Records put into the engine's tables as a search would have collected them.
#include "engine/engine.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::testing {

void LoadRecords(const std::vector<CollectedRecord>& records) {
    FileTable& table = CollectedFiles;
    table.Count = 0;
    for (const CollectedRecord& wanted : records) {
        const std::uint32_t n = table.Count;
        // Runs at n = 0, 1000, 2000 and so on, before record n is touched, so the tables can grow
        // ahead of the write.
        if (n % 1000 == 0) ResizeTables(table, n);
        const std::string_view path = table.Paths.Store(wanted.Path, "");
        FileRecord& record = table.Records[n];
        // The record keeps a pointer into the stored text, not a copy, so that text must stay in
        // place as long as the record is used.
        record.PathBytes = path.data();
        record.PathLength = static_cast<std::uint32_t>(path.size());
        record.Size = wanted.Size;
        // Count moves on only after the record's fields are filled.
        table.Count = n + 1;
    }
}

std::vector<std::string> RecordPaths() {
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < CollectedFiles.Count; ++i) paths.emplace_back(CollectedFiles.Records[i].Path());
    return paths;
}

}  // namespace dupfinder::testing
