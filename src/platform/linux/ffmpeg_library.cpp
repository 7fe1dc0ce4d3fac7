#include "platform/linux/ffmpeg_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace kestrova {
namespace {

struct LoadedLibrary {
    FfmpegLibrary table;
    std::string failure;  // empty once every function was found
};

// Opens a library for the program's life: it is never closed.
void* open_library(const char* soname, std::string& failure) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle && failure.empty()) {
        failure = fmt::format("could not load FFmpeg: {}", dlerror());
    }
    return handle;
}

LoadedLibrary load_library() {
    LoadedLibrary loaded;
    // The names the build linked against, so that the headers and the libraries agree.
    void* avutil = open_library(KESTROVA_AVUTIL_SONAME, loaded.failure);
    void* swscale = open_library(KESTROVA_SWSCALE_SONAME, loaded.failure);
    void* avcodec = open_library(KESTROVA_AVCODEC_SONAME, loaded.failure);
    void* avformat = open_library(KESTROVA_AVFORMAT_SONAME, loaded.failure);
    if (!loaded.failure.empty()) {
        return loaded;
    }
#define KESTROVA_FFMPEG_LOOKUP(library, function)                                               \
    loaded.table.function = reinterpret_cast<decltype(&::function)>(dlsym(library, #function)); \
    if (!loaded.table.function) {                                                               \
        loaded.failure = fmt::format("could not load FFmpeg: {}", dlerror());                   \
        return loaded;                                                                          \
    }
    KESTROVA_FFMPEG_FUNCTIONS(KESTROVA_FFMPEG_LOOKUP)
#undef KESTROVA_FFMPEG_LOOKUP
    // The libraries report what they do on standard error; only their errors belong there.
    loaded.table.av_log_set_level(AV_LOG_ERROR);
    return loaded;
}

}  // namespace

Result<const FfmpegLibrary*, std::string> ffmpeg_library() {
    static const LoadedLibrary loaded = load_library();
    if (!loaded.failure.empty()) {
        return unexpected(loaded.failure);
    }
    return &loaded.table;
}

}  // namespace kestrova
