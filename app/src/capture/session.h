// One take's capture: the target resolved, the recording folder created, the
// MP4 writer opened, the input logger, the frame source and the capture pump
// started (start_capture); and its end (finish_capture).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/source.h"
#include "capture/encoder_state.h"
#include "capture/frame_queue.h"
#include "capture/frame_source.h"
#include "capture/geometry.h"
#include "capture/mic_capture.h"
#include "common/clock.h"
#include "common/result.h"
#include "common/folder_lock.h"
#include "inputlog/logger.h"

namespace kv::capture {

struct CaptureConfig {
    std::string mode;                          // "window", "area", anything else: a whole display
    std::optional<std::uint32_t> display_id;
    std::optional<std::uint32_t> window_id;    // the X window id
    std::optional<LogicalRect> area;           // logical desktop units
    std::optional<std::uint32_t> max_long_side;
    bool system_audio = false;
    // The microphone, recorded into "mic.m4a" of the folder; the name is the
    // page's (audio/pulse_loopback.h chooses the source by it).
    bool microphone = false;
    std::string microphone_name;
    std::filesystem::path dir;                 // the recording folder to create
    std::uint32_t fps = 60;                    // clamped to 10..120
    // The display list that the pages' display ids refer to; read from the X
    // server when absent.
    std::optional<std::vector<DisplayRecord>> displays;
};

// The take in progress. Destroying it without finish_capture() stops every
// part and leaves an unfinished file.
struct ActiveRecording {
    std::filesystem::path dir;                           // the folder actually created
    FolderLock folder_lock;                              // on `dir`, until the take is finished
    std::unique_ptr<FrameSource> source;                 // grabs into `frames`
    std::shared_ptr<FrameQueue> frames;                  // grabbed frames waiting for the encoder
    std::thread encode;                                  // "kestrelvane-encode": converts and encodes them
    std::shared_ptr<EncoderState> encoder;
    std::unique_ptr<inputlog::InputLogger> input_logger;
    std::unique_ptr<audio::AudioSource> loopback;        // used by the pump thread only
    std::thread pump;
    std::shared_ptr<std::atomic<bool>> pump_stop;
    std::unique_ptr<MicCapture> mic;                     // when the microphone records
    std::optional<std::string> mic_error;                // why the microphone asked for does not
    LogicalRect bounds;                                  // logical desktop units
    std::uint32_t width = 0, height = 0;                 // the video size
    bool has_system_audio = false;

    ActiveRecording() = default;
    ActiveRecording(ActiveRecording&&) = default;
    ActiveRecording& operator=(ActiveRecording&&) = delete;
    ~ActiveRecording();
};

// Creates `dir` (its parents as needed; the folder itself exclusively: when
// it exists, " (2)", " (3)", … is put before its extension), locks it and
// starts the take. Once the first frame is there, the input log is also kept
// in the folder's journal (inputlog/journal.h). Blocks until the first frame arrived (at most about 5 s, plus up to
// 2 s for the input logger, and up to 3 s for the microphone's sound server).
// A microphone that cannot be opened does not stop the take: the take goes on
// without it and `mic_error` says why. A start that fails after creating the folder
// removes that folder again (never its parents). Failure texts: "window id
// missing", "window not found", "display not found", "area missing", the file
// system's message, the audio and writer step texts, the frame source's step
// texts, "screen capture did not start".
Result<ActiveRecording> start_capture(const CaptureConfig& config);

struct FinishedCapture {
    std::int64_t final_time = 0;              // 100-ns units from the first frame
    double first_frame_unix_ms = 0;
    std::optional<Instant> first_frame_instant;
    std::uint64_t frames_not_kept = 0;        // frame times lost because the encoder was behind
    std::optional<std::string> error;         // "finish file: …" or "recording failed: …"
    bool mic = false;                         // "mic.m4a" holds the microphone from the first frame to the stop
};

// Ends the take at `stop_time` (the monotonic clock at the stop, 100-ns
// units): nothing captured after it reaches the file. Stops the frame source,
// lets the encoder write the frames grabbed before the stop, stops the pump
// (the audio ends at the stop), writes the last frame again at the stop (when
// it is older) and finishes the file; the microphone's file ends at the stop
// too (a microphone that fails to finish is reported on standard error and
// its file kept as it stands). Frames that could not be kept are
// reported as "[capture] N frames could not be kept". Returns promptly
// however busy the screen is. Leaves the input logger running.
FinishedCapture finish_capture(ActiveRecording& rec, std::int64_t stop_time);

// The folder name with a number: "Recording … (2).kestrelvane" for n = 2.
std::string numbered_folder_name(const std::string& name, unsigned n);

}  // namespace kv::capture
