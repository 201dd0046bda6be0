// The names, stamps and numbers a take derives for its folder and its first
// project. Plain computations.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::commands {

// "YYYY-MM-DD HH.MM.SS", every field zero-padded.
std::string local_stamp(const std::tm& local);

// "Recording " + local_stamp + ".kestrelvane".
std::string recording_folder_name(const std::tm& local);

// The local time now.
std::tm local_now();

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The folder's name without its last extension ("" without a name).
std::string project_name_for(const std::filesystem::path& dir);

// Lower-case hexadecimal of (the start time in ms as an unsigned 64-bit
// integer: truncated, negative or not-a-number 0, too large the largest
// value) XOR 0x3A1D2E7.
std::string project_id_for(double screen_start_unix_ms);

// A stream's offset: screen start − the stream's start, 0 when the stream or
// its start time is absent.
double stream_offset_ms(double screen_start_unix_ms, std::optional<double> stream_started_unix_ms, bool has_stream);

// The recorded length in milliseconds from 100-ns units.
double duration_ms(std::int64_t final_time);

// An extension of a stream file: 1 to 16 ASCII letters and digits.
bool valid_stream_extension(std::string_view ext);

}  // namespace kv::commands
