#include "core/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Appends to a list and takes the entry back unless the step after it succeeds, as the
// undo histories do.
void AppendThen(std::vector<int>& list, bool stepFails) {
    list.push_back(1);
    ScopeGuard takeBack([&] { list.pop_back(); });
    if (stepFails) throw std::runtime_error("step failed");
    takeBack.Dismiss();
}

}  // namespace

TEST(ScopeGuard, TakesBackOnlyWhatAFailedStepLeft) {
    std::vector<int> list;
    AppendThen(list, false);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_THROW(AppendThen(list, true), std::runtime_error);
    EXPECT_EQ(list.size(), 1u);
}

TEST(ScopeGuard, AnUndismissedGuardRunsOnEveryWayOut) {
    int runs = 0;
    {
        ScopeGuard count([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        ScopeGuard count([&] { ++runs; });
        throw 7;
    } catch (int) {
        EXPECT_EQ(runs, 2);
    }
}
