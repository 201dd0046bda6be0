// A take that runs until it is killed, for the end-to-end test of unfinished
// takes: records the whole display with system audio at 30 fps into the
// projects folder named by its argument, prints the take's folder on a line
// of its own, and waits.
#include <unistd.h>

#include <cstdio>

#include "commands/recording.h"
#include "project/json.h"
#include "state/app_state.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    kv::Settings settings;
    settings.projectsDir = argv[1];
    kv::init_app_state(settings);
    kv::commands::StartArgs args;
    args.mode = "display";
    args.systemAudio = true;
    args.fps = 30;
    auto started = kv::commands::start_recording_body(kv::app_state(), argv[1], args);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto answer = kv::json::parse(*started);
    std::printf("%s\n", answer->find("dir")->as_string().c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
