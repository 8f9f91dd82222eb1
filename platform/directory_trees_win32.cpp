// Whole directory trees are not acted on by the Windows builds.
#include "platform/directory_trees.h"

namespace dupfinder::platform {

// Nothing here touches a file. Opening always yields null with the reason in `problem`, a
// comparison reports Unreadable, and each changing step answers NotSupported, so a caller takes
// its ordinary failure path. State stays empty but must be complete for the owning pointer to
// delete it.
struct HeldDirectory::State {};

std::unique_ptr<HeldDirectory> HeldDirectory::Open(const ActingDirectory&, const std::string&, std::string& problem) {
    problem = "acting on whole directories is not possible on this system";
    return nullptr;
}

HeldDirectory::HeldDirectory(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeldDirectory::~HeldDirectory() = default;

const std::string& HeldDirectory::Name() const {
    // Static, because the caller receives a reference that has to outlive the call.
    static const std::string none;
    return none;
}

TreeCheck HeldDirectory::CompareWith(const ActingDirectory&, const std::string&, std::optional<FileIdentity>,
                                     std::optional<FileIdentity>) {
    return {TreeComparison::Unreadable, {}};
}

bool HeldDirectory::Holds(const std::vector<FileIdentity>&) const { return false; }

StepResult HeldDirectory::Rename(const std::string&) { return StepFailure{StepFailure::Kind::NotSupported, {}}; }
StepResult HeldDirectory::MoveTo(const std::string&) { return StepFailure{StepFailure::Kind::NotSupported, {}}; }
StepResult HeldDirectory::RemoveTree() { return StepFailure{StepFailure::Kind::NotSupported, {}}; }

}  // namespace dupfinder::platform
