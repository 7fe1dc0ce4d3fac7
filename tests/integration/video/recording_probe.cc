// A tiny program for the recording tests: records the top-left 320 × 240 pixels of the display
// given as its first argument into the file given as its second, prints "recording" once frames
// have reached the encoder (or "error: ..."), and records until it is killed or its standard
// input closes. (Built as its own executable; the .cc suffix keeps it out of the integration
// test binary.)

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/linux/ffmpeg_encoder.h"
#include "platform/x11/frame_source.h"
#include "video/recording_capture.h"

int main(int argc, char** argv) {
    using namespace kestrova;
    if (argc != 3) {
        std::cout << "error: usage: recording_probe DISPLAY FILE" << std::endl;
        return 2;
    }
    const auto source = make_x11_frame_source({argv[1], nullptr});
    auto capture = RecordingCapture::start(*source, ffmpeg_video_encoder_factory(), argv[2], {0, 0},
                                           {0, 0, 320, 240});
    if (!capture) {
        std::cout << "error: " << capture.error() << std::endl;
        return 1;
    }
    while (capture->counters().handed_over < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << "recording" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    if (auto stopped = capture->stop(); !stopped) {
        std::cout << "error: " << stopped.error() << std::endl;
    }
    auto finished = capture->recorder()->finish_recording();
    std::cout << (finished ? "finished" : "error: " + finished.error()) << std::endl;
    return finished ? 0 : 1;
}
