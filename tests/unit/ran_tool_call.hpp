// A tool call as a finished agent step keeps it, made by running the real tool now: its result,
// diff and undo record are what the tool gave.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "records/tool_call.hpp"

namespace velmora::testing {

inline records::ToolCall ran_tool_call(const std::string& folder, const std::string& id, const std::string& name,
                                       const nlohmann::json& args) {
    const auto out = tools::run_tool(name, folder, args);
    EXPECT_FALSE(out.is_error) << out.text;
    records::ToolCall call;
    call.id = id;
    call.name = name;
    call.arguments = args.dump();
    call.result = out.text;
    call.diff = out.diff;
    call.undo = out.undo;
    call.status = records::ToolStatus::Done;
    return call;
}

}  // namespace velmora::testing
