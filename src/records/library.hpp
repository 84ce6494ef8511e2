// The server's library as the sidebar and the pickers show it: chat folders, saved prompts, tools,
// memories and notes. Read only; list bodies are JSON arrays of these records.
#pragma once

#include "base/json_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::records {

struct Folder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;  // none for a folder at the top
    bool is_expanded = false;              // as the server stores it

    static Folder deserialize(std::string_view text);
    static std::vector<Folder> read_list(std::string_view body);

    bool operator==(const Folder&) const = default;
};

struct Prompt {
    std::optional<std::string> id;
    std::string command;
    std::string name;
    std::string content;

    static Prompt deserialize(std::string_view text);
    static std::vector<Prompt> read_list(std::string_view body);

    bool operator==(const Prompt&) const = default;
};

struct Tool {
    std::string id;
    std::string name;
    std::optional<json::Value> meta;

    // The string under "description" of `meta` when it is an object holding one; else empty.
    std::string description() const;

    static Tool deserialize(std::string_view text);
    static std::vector<Tool> read_list(std::string_view body);

    bool operator==(const Tool&) const = default;
};

struct Memory {
    std::string id;
    std::string content;
    std::int64_t updated_at = 0;  // as the server sends it

    static Memory deserialize(std::string_view text);
    static std::vector<Memory> read_list(std::string_view body);

    bool operator==(const Memory&) const = default;
};

struct Note {
    std::string id;
    std::string title;
    std::optional<json::Value> data;  // the body; its Markdown text is the string at "/content/md"
    std::int64_t updated_at = 0;

    static Note deserialize(std::string_view text);
    static std::vector<Note> read_list(std::string_view body);

    bool operator==(const Note&) const = default;
};

}  // namespace velmora::records

template <>
struct velmora::json::RecordTable<velmora::records::Folder> {
    using R = velmora::records::Folder;
    static constexpr std::string_view name = "Folder";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::name>("name"),
        json::field<&R::parent_id>("parent_id"),
        json::field<&R::is_expanded>("is_expanded"),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::Prompt> {
    using R = velmora::records::Prompt;
    static constexpr std::string_view name = "Prompt";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::command>("command"),
        json::field<&R::name>("name"),
        json::field<&R::content>("content"),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::Tool> {
    using R = velmora::records::Tool;
    static constexpr std::string_view name = "Tool";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::name>("name"),
        json::field<&R::meta>("meta"),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::Memory> {
    using R = velmora::records::Memory;
    static constexpr std::string_view name = "Memory";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::content>("content"),
        json::field<&R::updated_at>("updated_at"),
    };
};

template <>
struct velmora::json::RecordTable<velmora::records::Note> {
    using R = velmora::records::Note;
    static constexpr std::string_view name = "Note";
    static constexpr std::array fields = {
        json::field<&R::id>("id"),
        json::field<&R::title>("title"),
        json::field<&R::data>("data"),
        json::field<&R::updated_at>("updated_at"),
    };
};
