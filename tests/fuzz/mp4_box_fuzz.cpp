// The MP4 movie box reader on any payload, and the whole-file walk on the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "catalog/video_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kestrova::parse_moov_box(std::span<const uint8_t>(data, size));
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("mp4-fuzz-" + std::to_string(::getpid())))
            .string();
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
        (void)kestrova::mp4_duration(file);
    }
    return 0;
}
