// The start step's own hooks: the initial connection and the creation of the web page objects.
// Both are built in this folder; they go through the hook record so that the context's tests can
// stand in for them.
//
// Threads: installStartStepHooks runs on the frame's thread before the context is built.
#pragma once

namespace Tolm2Fw {

// Puts the initial connection's record and the web pages' creation step in place among the
// installed hooks; the other modules' hooks, and the makers and registries the page folders
// installed, are kept.
void installStartStepHooks();

} // namespace Tolm2Fw
