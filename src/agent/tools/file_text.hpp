// How the tools read files as text: one binary test, one line count, one way to report a file that
// cannot be read. Lines are split by text::split_lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::tools {

// A file is binary when a NUL byte is among its first 8000 bytes.
inline constexpr std::size_t binary_window = 8000;
bool looks_binary(std::string_view head);

// The number of lines text::split_lines gives for `text`.
std::size_t count_lines(std::string_view text);

// The file's bytes, at most `max_bytes` of them; throws velmora::Error with the system's message.
// Only a regular file is read (see read_whole_file).
std::string read_bytes(const std::string& path, std::size_t max_bytes = static_cast<std::size_t>(-1));
// The whole file as UTF-8 text; throws velmora::Error with the system's message, or a message
// saying the file is not UTF-8.
std::string read_utf8(const std::string& path);

// The message of a file that is not UTF-8.
inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// The longest prefix of `bytes` that does not end inside a character (a sequence the end cut off).
std::string_view whole_characters(std::string_view bytes);

// The first `max_chars` characters of a text file, after reading and checking all of it, keeping
// only those characters in memory. Throws velmora::Error with the tools' own texts: "{shown} is a
// binary file ({} bytes).", or "could not read {shown}: " and the system's message or the
// not-UTF-8 one.
std::string read_text_head(const std::string& path, std::string_view shown, std::size_t max_chars);

// Runs `read` and puts "could not read {shown}" in front of any error it throws.
template <class F>
decltype(auto) read_error_context(std::string_view shown, F&& read) {
    return with_context("could not read " + std::string(shown), std::forward<F>(read));
}

}  // namespace velmora::tools
