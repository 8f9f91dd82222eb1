/*
 * Turns the search's callbacks into lines of text in Events, in the order they arrive, so that a
 * test can compare a whole run with a list of strings. The two name functions supply the words for
 * stages and skip reasons, and the observer's methods put them into the lines. A hook set in
 * OnStage lets the test act in the middle of a search, on the thread that reports the stage.
 */
#include "tests/support/recording_observer.h"

namespace dupfinder::testing {

std::string_view StageName(SearchStage stage) {
    switch (stage) {
        case SearchStage::Collecting: return "Collecting";
        case SearchStage::Eliminating: return "Eliminating";
        case SearchStage::Checksumming: return "Checksumming";
        case SearchStage::FinalSorting: return "FinalSorting";
        case SearchStage::Writing: return "Writing";
        case SearchStage::GroupingBySize: return "GroupingBySize";
        case SearchStage::FirstBlocks: return "FirstBlocks";
        case SearchStage::LastBlocks: return "LastBlocks";
        case SearchStage::WholeContents: return "WholeContents";
        case SearchStage::Verifying: return "Verifying";
    }
    // Reached only by a value outside the cases above, which gives an empty name. With no default
    // label, a compiler can warn when a new enumerator lacks its case.
    return {};
}

std::string_view ReasonName(SkipReason reason) {
    switch (reason) {
        case SkipReason::DirectoryUnreadable: return "DirectoryUnreadable";
        case SkipReason::FileUnreadable: return "FileUnreadable";
        case SkipReason::Vanished: return "Vanished";
        case SkipReason::AccessDenied: return "AccessDenied";
        case SkipReason::ChangedDuringSearch: return "ChangedDuringSearch";
        case SkipReason::NameBreaksTextLayout: return "NameBreaksTextLayout";
    }
    return {};
}

void RecordingObserver::StageEntered(SearchStage stage) {
    Events.push_back("stage " + std::string(StageName(stage)));
    // The event is stored before the hook runs, so the hook sees its own stage as the last line.
    if (OnStage) OnStage(stage);
}

void RecordingObserver::ChecksumsAdvanced(const ChecksumProgress& progress) {
    Events.push_back("entry " + std::to_string(progress.Entry));
}

void RecordingObserver::EntrySkipped(std::string_view path, SkipReason reason) {
    Events.push_back("skipped " + std::string(path) + " " + std::string(ReasonName(reason)));
}

}  // namespace dupfinder::testing
