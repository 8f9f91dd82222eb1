// The actions over every group: each group taken up, its kept file chosen,
// every other file checked and acted on in turn. With several threads,
// groups are acted on at once and told in their order.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "engine/actions/action_steps.h"
#include "engine/parallel/task_group.h"

namespace dupfinder {

namespace {

using actions::GroupMember;

constexpr unsigned MostCloneThreads = 4;

Refusal RefusalOfState(const GroupMember& member) {
    if (member.Barred != Refusal::None) return member.Barred;
    if (!member.State) return Refusal::Vanished;
    if (member.State->Type != platform::EntryType::RegularFile) return Refusal::NotRegularFile;
    return Refusal::ChangedSinceSearch;
}

// What became of one group, told once its turn comes.
struct GroupOutcome {
    // Filled by whichever thread acts on the group and read by Tell afterwards, so figures and the
    // report are touched by the calling thread alone.
    std::vector<FileActionEvent> Events;
    std::uint64_t Protected = 0;
    bool LeftAlone = false;
    bool OutOfMemory = false;
    bool Aborted = false;  // an observer's own fault
};

class ActionRun {
public:
    ActionRun(const ActionRequest& request, ActionObserver& observer)
        : request_(request),
          observer_(observer),
          anchors_(actions::HoldAnchors(request)),
          protected_(actions::ProtectedDirectoriesOf(request)) {}

    // A temporary name removed before the groups are acted on: no group's file.
    void Leftover(const std::string& path) { leftovers_.insert(path); }

    // Safe on several threads at once, one group each.
    void Group(const FoundGroup& group, unsigned char* buffer, GroupOutcome& outcome) {
        try {
            if (!leftovers_.empty() && std::any_of(group.Paths.begin(), group.Paths.end(), [&](const std::string& path) {
                    return leftovers_.count(path) != 0;
                })) {
                FoundGroup rest{group.Size, {}};
                for (const std::string& path : group.Paths) {
                    if (leftovers_.count(path) == 0) rest.Paths.push_back(path);
                }
                // What is left of a group that was the kept file and its leftover is no group.
                if (rest.Paths.size() >= 2) ActOnGroup(rest, buffer, outcome);
                return;
            }
            ActOnGroup(group, buffer, outcome);
        } catch (const std::bad_alloc&) {
            outcome.OutOfMemory = true;
        } catch (const std::length_error&) {
            outcome.OutOfMemory = true;
        } catch (...) {
            outcome.Aborted = true;
        }
    }

    // On the calling thread, in group order.
    void Tell(const FoundGroup& group, GroupOutcome& outcome, ActionReport& report) {
        ActionFigures& figures = report.Figures;
        figures.Protected += outcome.Protected;
        if (outcome.LeftAlone) {
            ++figures.GroupsLeftAlone;
            observer_.GroupLeftAlone(group);
        }
        for (const FileActionEvent& event : outcome.Events) {
            actions::CountHandled(event, group.Size, figures);
            observer_.FileHandled(event);
        }
        if (outcome.OutOfMemory) throw std::bad_alloc();
        if (outcome.Aborted) throw std::runtime_error("an observer failed");
        outcome = GroupOutcome();
    }

private:
    void ActOnGroup(const FoundGroup& group, unsigned char* buffer, GroupOutcome& outcome) {
        const std::vector<GroupMember> members = actions::TakeUpGroup(group, request_, anchors_, protected_, resolver_);
        std::size_t unprotected = 0;
        for (const GroupMember& member : members) unprotected += member.Protected ? 0 : 1;
        if (unprotected == 0 || members.size() < 2) {
            outcome.LeftAlone = true;
            outcome.Protected = members.size() - unprotected;
            return;
        }
        const std::optional<std::size_t> kept = actions::ChooseKept(members, request_.Keep, group.Size);
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (kept && i == *kept) continue;
            if (members[i].Protected) {
                ++outcome.Protected;
                continue;
            }
            observer_.ActingOn(members[i].Path);
            FileActionEvent& event = outcome.Events.emplace_back();
            event.Action = request_.Action;
            event.Copy = members[i].Path;
            event.DryRun = request_.DryRun;
            if (!members[i].Problem.empty()) {
                event.Outcome = FileOutcome::Failed;
                event.Problem = members[i].Problem;
            } else if (kept) {
                Act(members[i], members[*kept], group.Size, buffer, event);
            } else {
                // No member is left that could be kept: nothing is acted on.
                event.Outcome = FileOutcome::Refused;
                event.Reason = RefusalOfState(members[i]);
            }
        }
    }

    void Act(const GroupMember& copy, const GroupMember& kept, std::uint64_t size, unsigned char* buffer,
             FileActionEvent& event) {
        event.Kept = kept.Path;
        if (request_.Action == DuplicateAction::MoveTo) event.Target = actions::MoveDestinationOf(request_, copy);
        if (request_.Action == DuplicateAction::SymbolicLink) {
            // The link names the kept file wherever the copy is: the place of
            // the directory held, not whatever its path leads to now.
            const std::optional<std::string> directory = platform::PathOfDirectory(kept.Directory);
            if (!directory) {
                event.Outcome = FileOutcome::Refused;
                event.Reason = Refusal::KeptFileChanged;
                return;
            }
            event.Target = *directory + actions::NamePartOf(kept.Path);
        }
        // One file's steps are never cut in two by an interruption.
        const platform::InterruptionsDeferred deferred;
        const actions::CheckResult check = actions::CheckBeforeActing(request_, copy, kept, size, buffer);
        if (check.AlreadyLinked) {
            event.Outcome = FileOutcome::AlreadyLinked;
        } else if (check.Reason != Refusal::None) {
            event.Outcome = FileOutcome::Refused;
            event.Reason = check.Reason;
        } else if (!check.Problem.empty()) {
            event.Outcome = FileOutcome::Failed;
            event.Problem = "it could not be compared: " + check.Problem;
        } else {
            actions::PerformAction(request_, copy, kept, check, size, buffer, observer_, event);
        }
    }

    const ActionRequest& request_;
    ActionObserver& observer_;
    actions::Anchors anchors_;
    actions::ProtectedDirectories protected_;
    actions::DirectoryResolver resolver_;
    std::unordered_set<std::string> leftovers_;  // written before any group is acted on
};

// True when one file (by its identity now) is in two groups. Two such
// groups acted on at once could each take the other's kept file for a copy
// and check it against its own before either acts: both files would go.
bool GroupsShareAFile(WorkerPool* pool, const std::vector<FoundGroup>& groups) {
    std::vector<std::vector<platform::FileIdentity>> identities(groups.size());
    ForEachIndexInOrder<NoWorkerBuffer>(
        pool, groups.size(),
        [&](std::size_t k, NoWorkerBuffer&) {
            for (const std::string& path : groups[k].Paths) {
                if (const std::optional<platform::EntryState> state = platform::StateOfEntry(path)) {
                    identities[k].push_back(state->Identity);
                }
            }
        },
        {});
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> files;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        for (const platform::FileIdentity& identity : identities[k]) {
            files.push_back({{identity.Device, identity.Index}, k});
        }
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].first == files[i - 1].first && files[i].second != files[i - 1].second) return true;
    }
    return false;
}

void RunActions(const ActionRequest& request, const std::vector<FoundGroup>& groups, ActionObserver& observer,
                ActionReport& report) {
    ActionRun run(request, observer);
    std::unique_ptr<WorkerPool> pool;
    if (request.Threads != 1 && groups.size() > 1) {
        unsigned threads = WorkerCountFor(request.Threads);
        // Btrfs takes deduplications at once only so far: past four they
        // wait on each other's locks (measured, bench/actions).
        if (request.Action == DuplicateAction::Clone) threads = std::min(threads, MostCloneThreads);
        pool = std::make_unique<WorkerPool>(threads);
        // Groups that share a file are acted on one after another, as one
        // thread would: each checks what the one before it left.
        if (request.GroupsMayShareAFile && GroupsShareAFile(pool.get(), groups)) pool.reset();
    }
    for (const std::string& path : actions::RemoveLeftoverTemporaryNames(groups, request.DryRun, pool.get())) {
        ++report.Figures.TemporaryNamesRemoved;
        observer.TemporaryNameRemoved(path);
        run.Leftover(path);
    }
    std::vector<GroupOutcome> outcomes(groups.size());
    ForEachIndexInOrder<WorkerBuffer>(
        pool.get(), groups.size(),
        [&](std::size_t k, WorkerBuffer& buffer) { run.Group(groups[k], buffer.Bytes, outcomes[k]); },
        [&](std::size_t k) { run.Tell(groups[k], outcomes[k], report); });
    report.Outcome = actions::OutcomeOfFigures(report.Figures);
}

}  // namespace

ActionReport ActOnGroups(const ActionRequest& request, const std::vector<FoundGroup>& groups,
                         ActionObserver& observer) {
    ActionReport report;
    try {
        RunActions(request, groups, observer, report);
    } catch (const std::bad_alloc&) {
        report.Outcome = ActionOutcome::OutOfMemory;
    } catch (const std::length_error&) {
        report.Outcome = ActionOutcome::OutOfMemory;
    } catch (...) {
        report.Outcome = ActionOutcome::Aborted;
    }
    return report;
}

}  // namespace dupfinder
