// A Tui whose App sends its requests: the fixture server and a runtime of its own, for the tests
// of the shell where what reaches the server is the point.
#pragma once

#include "fixture_server/fixture.hpp"
#include "net/runtime.hpp"
#include "support/tui_harness.hpp"

namespace velmora::testing {

// The fixture server and a runtime, made before the Tui that uses them and gone after it.
struct ServedPeers {
    testkit::FixtureServer server;
    net::Runtime rt;
};

struct ServedTuiHarness : ServedPeers, TuiHarness {
    ServedTuiHarness() : TuiHarness({}, &rt) {}
};

}  // namespace velmora::testing
