// What an action run told its observer, kept for the test to compare.
#pragma once

#include <string>
#include <vector>

#include "engine/actions/actions.h"

namespace dupfinder::testing {

class RecordingActionObserver : public ActionObserver {
public:
    void FileHandled(const FileActionEvent& event) override { events.push_back(event); }
    void GroupLeftAlone(const FoundGroup& group) override { leftAlone.push_back(group.Paths); }
    std::vector<FileActionEvent> events;
    std::vector<std::vector<std::string>> leftAlone;
};

}  // namespace dupfinder::testing
