// Speech models and transcription for the pages: `whisper_models`,
// `whisper_download` and `whisper_transcribe`, which report their progress
// to every page with the event "whisper-progress" {stage, pct}.
#pragma once

#include "dispatch/command.h"

namespace kv::cmd {

Answer whisper_models(Call& call);
Answer whisper_download(Call& call);
Answer whisper_transcribe(Call& call);

}  // namespace kv::cmd
