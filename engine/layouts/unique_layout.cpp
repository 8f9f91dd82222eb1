// The files with no duplicate, one a line, in the layout asked for.
#include <string>

#include "engine/layouts/results_layout.h"

namespace dupfinder {

namespace {

// Lines are gathered into blocks of about this many bytes before they are
// written, so that a million files are not a million writes.
constexpr std::size_t BlockBytes = 1 << 16;

}  // namespace

// Builds the list of files in one string and hands it to the sink in blocks: an opening for CSV
// and JSON, one entry per file in the order given, and for JSON a closing summary. Formats without
// a case of their own, Html among them, get the lines of the text layout. The summary's numbers
// come from the figures, not from counting the list. Finishing the sink is left to the caller.
void WriteUniqueFiles(const std::vector<std::uint32_t>& unique, const FileTable& files, const SearchFigures& figures,
                      ResultsFormat format, std::string_view lineEnd, bool nulTerminated, ResultsSink& sink,
                      std::string_view listName) {
    std::string text;
    // Checked after whole entries, so a block may run past the limit but never splits an entry
    // here: 65,500 bytes plus a 60-byte line go out as 65,560.
    const auto flush = [&](bool always) {
        if (always || text.size() >= BlockBytes) {
            if (!text.empty()) sink.Write(text);
            text.clear();
        }
    };
    switch (format) {
        case ResultsFormat::Csv: text += "size,path"; text += CsvLineEnd; break;
        case ResultsFormat::Json:
            text += "{\"";
            text += listName;
            text += "\":[";
            break;
        default: break;
    }
    for (std::size_t k = 0; k < unique.size(); ++k) {
        const FileRecord& record = files.Records[unique[k]];
        switch (format) {
            case ResultsFormat::Fdupes:
                text.append(record.Path());
                // Both are single characters, so the NUL is really appended; as a string literal
                // it would add nothing.
                text += nulTerminated ? '\0' : '\n';
                break;
            case ResultsFormat::Csv:
                text += std::to_string(record.Size);
                text += ',';
                text += CsvField(record.Path());
                text += CsvLineEnd;
                break;
            case ResultsFormat::Json:
                // The comma goes before each entry but the first, so none is left hanging after
                // the last.
                text += k == 0 ? "\n" : ",\n";
                text += "{\"size\":" + std::to_string(record.Size) + ",\"path\":" + JsonString(record.Path()) + "}";
                break;
            default:
                text += SizeColumn(record.Size);
                text += "  ";
                text.append(record.Path());
                text.append(lineEnd);
                break;
        }
        flush(false);
    }
    if (format == ResultsFormat::Json) {
        // An empty list closes on the same line, as "[]".
        text += unique.empty() ? "" : "\n";
        // A list named "files" cannot lend its name to the count, since the summary already has a
        // "files" key.
        const std::string counted = listName == "unique" ? "unique" : "listed";
        text += "],\"summary\":{\"files\":" + std::to_string(figures.FilesCollected) +
                ",\"" + counted + "\":" + std::to_string(figures.UniqueCount) +
                ",\"" + counted + "_bytes\":" + std::to_string(figures.UniqueBytes) +
                ",\"skipped\":" + std::to_string(figures.EntriesSkipped) + "}}\n";
    }
    // Writes the remainder that stayed below the block size.
    flush(true);
}

}  // namespace dupfinder
