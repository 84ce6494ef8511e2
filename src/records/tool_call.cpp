/*
 * Reads a tool call through the header's record table but writes it key by key, since which keys
 * appear depends on the call.
 */
#include "records/tool_call.hpp"

namespace velmora::records {

ToolCall ToolCall::deserialize(json::Source& src) {
    ToolCall call;
    json::read(src, call);
    return call;
}

void write(json::Writer& w, const ToolCall& call) {
    w.begin_object();
    w.key("id").string(call.id);
    w.key("name").string(call.name);
    w.key("arguments").string(call.arguments);
    w.key("result");
    // An absent result or diff still gets its key, with null as the value.
    call.result ? w.string(*call.result) : w.null();
    w.key("diff");
    call.diff ? w.string(*call.diff) : w.null();
    w.key("status").string(json::name_of(call.status));
    if (call.undo) w.key("undo").value(*call.undo);
    if (call.pruned) w.key("pruned").boolean(true);
    w.end_object();
}

}  // namespace velmora::records
