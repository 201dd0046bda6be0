// The input log kept on disk while a take runs ("input.journal" beside its
// files), so that a program killed during the take leaves its input behind.
// input.json itself is written once, when the take stops; the journal then
// goes.
//
// The journal is text, one JSON object per line, each ended by a line feed:
// the first line holds {"startedUnixMs", "bounds"} of the take (the wall-clock
// time of its first frame, the captured rectangle); every later line is an
// input log in the form of input.json holding the events of one write, with
// times from the first frame. Lines are only ever appended.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "inputlog/pending.h"
#include "project/input_log.h"

namespace kv::inputlog {

inline constexpr const char* kJournalName = "input.journal";

class InputJournal {
public:
    // Creates the file (replacing one of that name) and writes its first line.
    // `origin` is the instant of the take's first frame. Error: the system's
    // message.
    static Result<std::unique_ptr<InputJournal>> create(const std::filesystem::path& path, Instant origin,
                                                        double started_unix_ms, const project::Rect& bounds);
    ~InputJournal();
    InputJournal(const InputJournal&) = delete;
    InputJournal& operator=(const InputJournal&) = delete;

    // Appends the events of `batch` as one line, with one write of the whole
    // line; nothing for an empty batch. Not thread-safe.
    Outcome append(const PendingLists& batch);

private:
    InputJournal(int fd, Instant origin, const project::Rect& bounds) : fd_(fd), origin_(origin), bounds_(bounds) {}
    int fd_;
    Instant origin_;
    project::Rect bounds_;
};

struct JournalContent {
    project::InputLog log;                   // every event in the order written
    std::optional<double> started_unix_ms;   // from the first line
};

// Reads a journal's text. A line that does not read (the last one, cut by a
// kill) is left out; nullopt when not even the first line reads.
std::optional<JournalContent> read_input_journal(std::string_view text);

}  // namespace kv::inputlog
