// One tool call of a Code-mode assistant step and where it stands. Kept inside a session's
// transcript (item.hpp), so its JSON form is part of the session file.
#pragma once

#include "base/json_read.hpp"
#include "base/json_write.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::records {

enum class ToolStatus : std::uint8_t {
    Pending,          // announced by the model, not yet run
    WaitingApproval,  // waiting for the user's approval
    Running,
    Done,  // finished, answer given
    Error,
    Denied,       // refused by the user, not run
    Interrupted,  // stopped before it finished
};

// Pending, waiting and running calls are the ones a stopped program leaves behind.
constexpr bool is_unfinished(ToolStatus s) { return static_cast<std::uint8_t>(s) < 3; }

struct ToolCall {
    std::string id;  // the model's own, or "call_" followed by a UUID the program made
    std::string name;
    std::string arguments;  // JSON text as the model sent it, kept even when it is not valid JSON
    std::optional<std::string> result;
    std::optional<std::string> diff;  // the change preview of a call that changes files
    ToolStatus status = ToolStatus::Pending;
    std::optional<json::Value> undo;  // what undoing the call's file changes needs
    bool pruned = false;              // result cleared from the context sent to the model

    // Reads one call (object, or the never-written array form). Throws velmora::Error.
    static ToolCall deserialize(json::Source& src);

    bool operator==(const ToolCall&) const = default;
};

// "undo" is written only when present and "pruned" only when set.
void write(json::Writer& w, const ToolCall& call);

}  // namespace velmora::records

template <>
struct velmora::json::EnumNames<velmora::records::ToolStatus> {
    static constexpr std::string_view name = "ToolStatus";
    static constexpr std::array<std::string_view, 7> names = {
        "pending", "waiting_approval", "running", "done", "error", "denied", "interrupted"};
};

template <>
struct velmora::json::RecordTable<velmora::records::ToolCall> {
    using R = velmora::records::ToolCall;
    static constexpr std::string_view name = "ToolCall";
    static constexpr std::array fields = {
        json::field<&R::id>("id", true),
        json::field<&R::name>("name", true),
        json::field<&R::arguments>("arguments", true),
        json::field<&R::result>("result"),
        json::field<&R::diff>("diff"),
        json::field<&R::status>("status", true),
        json::field<&R::undo>("undo"),
        json::field<&R::pruned>("pruned"),
    };
};
