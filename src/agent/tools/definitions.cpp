/*
 * Builds the JSON array of tools offered to the model. The table is walked in its own order, each
 * row marked always_offered goes through the ToolSpec overload, and that one hands its fields to
 * the general overload, which alone knows the final shape.
 */
#include "agent/tools/definitions.hpp"

#include "agent/tools/tool_table.hpp"

namespace velmora::tools {

nlohmann::json definition(std::string_view name, std::string_view description, nlohmann::json properties,
                          const std::vector<std::string>& required) {
    nlohmann::json parameters = nlohmann::json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // Set to an empty array first, so that a tool without required arguments sends [] and not
    // null.
    parameters["required"] = nlohmann::json::array();
    for (const auto& r : required) parameters["required"].push_back(r);
    nlohmann::json function = nlohmann::json::object();
    function["name"] = name;
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    return {{"type", "function"}, {"function", std::move(function)}};
}

nlohmann::json definition(const ToolSpec& tool, std::string_view description) {
    return definition(tool.name, description, tool.properties(),
                      std::vector<std::string>(tool.required.begin(), tool.required.end()));
}

nlohmann::json definitions() {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& tool : tool_table())
        if (tool.always_offered) out.push_back(definition(tool, tool.description));
    return out;
}

}  // namespace velmora::tools
