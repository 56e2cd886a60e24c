#pragma once

// A clean-up said once for every way out of a scope.
//
// ScopeGuard runs its clean-up when the scope ends, however it ends, unless Dismiss was
// called first. Two uses:
//   - take back a half-made change when what follows throws: arm the guard right after the
//     change and dismiss it once the step has succeeded;
//   - put something back on every path: never dismiss it.
// The clean-up runs from a destructor, so it must not throw: one that fails while another
// exception unwinds would end the program. Where a clean-up can fail (it allocates, renders
// or rebuilds), catch, clean up and rethrow instead.

#include <utility>

template <class CleanUp>
class ScopeGuard {
public:
    explicit ScopeGuard(CleanUp onExit) : cleanUp(std::move(onExit)) {}
    ~ScopeGuard() {
        if (isArmed) cleanUp();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ScopeGuard(ScopeGuard&&) = delete;
    ScopeGuard& operator=(ScopeGuard&&) = delete;

    // The scope's work succeeded: the clean-up does not run.
    void Dismiss() { isArmed = false; }

private:
    CleanUp cleanUp;
    bool isArmed = true;
};
