// The speech models the application offers, where their files live, and
// `ensure_model`, which finds a model's file or fetches it: from the models
// folder, else from the models folder of the application's earlier edition,
// else by downloading it from the model server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kv::whisper {

struct ModelEntry {
    std::string_view id;         // matched exactly
    std::string_view file;       // file name in the models folder
    std::uint64_t sizeBytes = 0; // expected size: the download's fallback total and its measure
};

// The catalogue, in the order of `whisper_models`.
std::span<const ModelEntry> model_catalogue();
const ModelEntry* find_model(std::string_view id);
// True for the English-only models (ids ending with ".en").
bool english_only(std::string_view id);

// Settings of the application that say where models come from.
struct ModelSource {
    // HTTPS address of the folder holding the model files; ends with "/".
    std::string baseUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
    // Application identifier of the earlier edition, whose models folder is
    // HOME/Library/Application Support/<identifier>/models.
    std::string earlierIdentifier = "com.kestrelvane.recorder";
    // Set by tests only (the application never does): a CA bundle that the
    // download trusts in place of the system's, for the tests' own server.
    std::optional<std::string> caFile;
    long connectTimeoutS = 30;    // a connection not made by then ends the download
    long lowSpeedBytes = 16384;   // a transfer slower than this for lowSpeedTimeS ends it,
    long lowSpeedTimeS = 60;      // and so does one slower than this on average overall
};

// How far a model file's size may be from the catalogue's: a download or an
// earlier edition's file outside [sizeBytes - margin, sizeBytes + margin] is
// not taken for the model.
std::uint64_t size_margin(const ModelEntry& model);
bool plausible_size(const ModelEntry& model, std::uint64_t bytes);

// The application data folder: $XDG_DATA_HOME (or HOME/.local/share) joined
// with the application identifier.
Result<std::filesystem::path> app_data_dir();

// Creates the models folder (with every missing parent) and answers the path
// of `file` inside it, or the system's error text.
Result<std::filesystem::path> models_dir(std::string_view file);

// The `whisper_models` answer: [{id, downloaded, sizeBytes}, ...] in
// catalogue order, compact JSON.
std::string write_model_list();

// The partial file of a model path: its extension replaced by "part".
std::filesystem::path partial_path(const std::filesystem::path& model);

// Progress of a download in percent (with its fraction), sent whenever its
// whole-number part changes.
using DownloadProgressFn = std::function<void(double pct)>;

// The path of the model file, ready to load, or an error text. Requests for a
// model that is being fetched wait for that fetch and then find its file.
// Blocking.
Result<std::filesystem::path> ensure_model(std::string_view id, const ModelSource& source,
                                           const DownloadProgressFn& progress);
// The same for a model outside the catalogue (tests).
Result<std::filesystem::path> ensure_model(const ModelEntry& model, const ModelSource& source,
                                           const DownloadProgressFn& progress);

}  // namespace kv::whisper
